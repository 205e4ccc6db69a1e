// Names are bytes; the window shows them decoded, with replacement
// characters where the bytes are not valid text. Every view, box and log
// line decodes them here, so a name reads the same wherever it shows.
#pragma once

#include <QByteArray>
#include <QString>

inline QString DisplayName(const QByteArray& Raw)
{
    return QString::fromUtf8(Raw);
}
