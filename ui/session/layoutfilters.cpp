/*
 * Builds the open, convert and new-pak dialog filter strings from the codec table and maps a
 * chosen filter index back to a layout. Each string is label|pattern pairs joined by "|", so a
 * filter index counts pairs. Each mapper must walk AllCodecs in the same order, with the same
 * skips, as its builder.
 */
#include "session/layoutfilters.h"

#include <QStringList>

namespace {

using pakfiles::AllCodecs;
using pakfiles::RecordCodec;

const RecordCodec& OwnCodec()
{
    return pakfiles::CodecOf(pakfiles::PakFormat::Records72);
}

// "Pak files, 64-byte records (*.pak)|*.pak"
QString FilterOf(const RecordCodec& C)
{
    const QString mask = "*." + QString::fromUtf8(C.FileExt);
    return QString::fromUtf8(C.FileKind) + ", " + QString::fromUtf8(C.Title) +
           (&C == &OwnCodec() ? ", Corvane's own" : "") + " (" + mask + ")|" + mask;
}

} // namespace

QString OpenPakFilters()
{
    QStringList masks;
    for (const RecordCodec* c : AllCodecs()) {
        const QString mask = "*." + QString::fromUtf8(c->FileExt);
        // Codecs that share an extension give one mask, so each mask is listed once.
        if (!masks.contains(mask))
            masks << mask;
    }
    return "Pak files(" + masks.join(' ') + ")|" + masks.join(';') + "|All Files(*.*)|*.*";
}

QString ConvertFilters()
{
    QStringList filters;
    for (const RecordCodec* c : AllCodecs())
        filters << FilterOf(*c);
    return filters.join('|');
}

pakfiles::PakFormat LayoutOfConvertFilter(int Index)
{
    const auto codecs = AllCodecs();
    // An index outside the table, such as -1, falls back to the own layout.
    return Index >= 0 && size_t(Index) < codecs.size() ? codecs[size_t(Index)]->Format : OwnCodec().Format;
}

QString NewPakFilters()
{
    QString filters = "Pak Files(*.pak)|*.pak|All Files(*.*)|*.*";
    for (const RecordCodec* c : AllCodecs())
        if (c != &OwnCodec())
            filters += "|" + FilterOf(*c);
    return filters;
}

pakfiles::PakFormat LayoutOfNewPakFilter(int Index)
{
    // Indices 0 and 1 are the two fixed types, and the own codec is skipped before i counts. For
    // the table A, own, B, A is index 2 and B is index 3, as in NewPakFilters.
    int i = 2;
    for (const RecordCodec* c : AllCodecs())
        if (c != &OwnCodec() && i++ == Index)
            return c->Format;
    return OwnCodec().Format;
}
