// The file-type pictures 4 to 13 of both image lists, one per FileTypeExts
// entry in table order, from the desktop's file-type and icon-theme services.
#pragma once

#include <QIcon>
#include <QString>

class ImageList;

class IconSource {
public:
    virtual ~IconSource() = default;
    // The desktop's icon for files with this extension (".wal"); a null icon
    // when the system knows none. Writes no files.
    virtual QIcon IconForExtension(const QString& Ext) = 0;
};

// MIME database + icon theme.
class ThemeIconSource : public IconSource {
public:
    QIcon IconForExtension(const QString& Ext) override;
};

// Appends the ten type pictures to both lists; a type without an icon gets a
// copy of picture 0.
void AddIcons(ImageList& Small, ImageList& Large, IconSource& Source);
