/*
 * Holds the settings file as a list of text lines and edits it line by line. Load splits the file
 * and remembers whether it used CRLF and whether it ended in a newline. ReadString and WriteString
 * find a section header and then a key inside it, by case-insensitive name, through FindSection
 * and FindKey. Save joins the lines again with the same line ending. Reads made before Load find
 * no keys.
 */
#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cctype>

namespace {

bool IsSectionLine(const QByteArray& Line, QByteArray* Name = nullptr)
{
    QByteArray t = Line.trimmed();
    if (!t.startsWith('['))
        return false;
    // Text after the closing bracket is ignored, so "[Confirm] ; note" names Confirm; a line with
    // "[" but no "]" is no header and does not end a section.
    int close = t.indexOf(']');
    if (close < 0)
        return false;
    if (Name)
        *Name = t.mid(1, close - 1).trimmed();
    return true;
}

// Splits "key = value"; false for comments and lines without "=".
bool SplitKeyLine(const QByteArray& Line, QByteArray& Key, QByteArray& Value)
{
    QByteArray t = Line.trimmed();
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#'))
        return false;
    // Only the first "=" splits, so "a=b=c" gives key a and value b=c.
    int eq = t.indexOf('=');
    if (eq < 0)
        return false;
    Key = t.left(eq).trimmed();
    Value = t.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QByteArray& A, const QByteArray& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

void IniFile::Load()
{
    lines_.clear();
    eol_ = "\n";
    endsWithEol_ = true;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray all = f.readAll();
    if (all.isEmpty())
        return;
    // A single CRLF anywhere makes Save end every line with CRLF.
    if (all.contains("\r\n"))
        eol_ = "\r\n";
    // For "a\nb\n" the last newline is dropped before splitting, giving the lines a and b rather
    // than a third empty one; Save adds it back from endsWithEol_.
    endsWithEol_ = all.endsWith('\n');
    QByteArray body = endsWithEol_ ? all.left(all.size() - 1) : all;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines_.append(line);
    }
}

int IniFile::FindSection(const QByteArray& Section) const
{
    QByteArray name;
    // The first matching header wins; keys under a later header of the same name are never found.
    for (int i = 0; i < lines_.size(); ++i)
        if (IsSectionLine(lines_[i], &name) && SameName(name, Section))
            return i;
    return -1;
}

int IniFile::FindKey(int SectionLine, const QByteArray& Key) const
{
    QByteArray k, v;
    for (int i = SectionLine + 1; i < lines_.size() && !IsSectionLine(lines_[i]); ++i)
        if (SplitKeyLine(lines_[i], k, v) && SameName(k, Key))
            return i;
    return -1;
}

std::optional<QByteArray> IniFile::ReadString(const QByteArray& Section, const QByteArray& Key) const
{
    int s = FindSection(Section);
    if (s < 0)
        return std::nullopt;
    int k = FindKey(s, Key);
    if (k < 0)
        return std::nullopt;
    QByteArray key, value;
    SplitKeyLine(lines_[k], key, value);
    return value;
}

std::optional<int> IniFile::ParseInteger(const QByteArray& Text)
{
    QByteArray t = Text.trimmed();
    bool ok = false;
    // The hex branch needs at least one digit after the prefix; a lone "0x" falls through to the
    // decimal branch and fails on the x.
    if (t.size() > 2 && (t.startsWith("0x") || t.startsWith("0X"))) {
        QByteArray digits = t.mid(2);
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        // Eight hex digits fill the 32 bits, as the value is stored.
        qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || v > 0xFFFFFFFFull)
            return std::nullopt;
        // Values above 0x7FFFFFFF wrap into the negative range, so "0xFFFFFFFF" reads as -1.
        return static_cast<int>(static_cast<quint32>(v));
    }
    QByteArray digits = (t.startsWith('-') || t.startsWith('+')) ? t.mid(1) : t;
    if (digits.isEmpty())
        return std::nullopt;
    // Blanks inside the value fail here, so "1 2" gives nullopt; numbers outside the int range
    // fail in toInt.
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    int v = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

int IniFile::ReadInteger(const QByteArray& Section, const QByteArray& Key, int Default) const
{
    std::optional<QByteArray> text = ReadString(Section, Key);
    if (!text)
        return Default;
    return ParseInteger(*text).value_or(Default);
}

void IniFile::WriteString(const QByteArray& Section, const QByteArray& Key, const QByteArray& Value)
{
    // The written line has no blanks around "=", and replacing a found key drops whatever else
    // that line held.
    const QByteArray line = Key + "=" + Value;
    int s = FindSection(Section);
    if (s < 0) {
        // A new section goes to the end, after a blank line when the file has text.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
            lines_.append(QByteArray());
        lines_.append("[" + Section + "]");
        lines_.append(line);
        return;
    }
    int k = FindKey(s, Key);
    if (k >= 0) {
        lines_[k] = line;
        return;
    }
    // Behind the section's last non-blank line, before the blank lines that
    // separate it from the next section.
    int last = s;
    // With the lines [A], x=1, a blank line and [B], adding y to A stops last at x=1, giving [A],
    // x=1, y=..., the blank line, [B]. A comment line counts as non-blank.
    for (int i = s + 1; i < lines_.size() && !IsSectionLine(lines_[i]); ++i)
        if (!lines_[i].trimmed().isEmpty())
            last = i;
    lines_.insert(last + 1, line);
}

bool IniFile::Save() const
{
    QByteArray out;
    for (int i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        // No line ending follows the last line unless the loaded file ended with one; an empty
        // list writes an empty file.
        if (i + 1 < lines_.size() || endsWithEol_)
            out += eol_;
    }
    // The user's configuration folder may not exist yet.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    // QSaveFile writes a temporary file and renames it over the target on commit. The fallback
    // writes the target directly when no temporary file can be made in that folder.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(out) != out.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QString SettingsLocation(const QString& PortablePath)
{
    const QFileInfo file(PortablePath);
    // Saving replaces the file through a new one in the same folder, or
    // writes it in place when only the file itself may be written.
    if (QFileInfo(file.absolutePath()).isWritable() || file.isWritable())
        return PortablePath;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/varnex/varnex.ini");
}
