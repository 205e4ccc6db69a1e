#include "platform/fileicons.h"

#include "platform/imagelist.h"
#include "pakfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Without a desktop session (a bare X server, the offscreen platform) Qt
// knows no icon theme and searches only its resources, so every lookup would
// come back empty. Point it at the system's icon folders and pick a theme
// that carries file-type icons. A theme the session chose is left alone.
void EnsureIconTheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor"))
        return;

    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!dataDirs.contains(QLatin1String("/usr/share")))
        dataDirs << QStringLiteral("/usr/share");
    for (const QString& dir : dataDirs) {
        const QString icons = QDir(dir).filePath(QStringLiteral("icons"));
        if (QFileInfo(icons).isDir() && !paths.contains(icons))
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);

    auto present = [&](const QString& theme) {
        for (const QString& p : paths)
            if (QFileInfo::exists(QDir(p).filePath(theme + QStringLiteral("/index.theme"))))
                return true;
        return false;
    };
    // hicolor holds almost no file-type icons; Adwaita does.
    if (present(QStringLiteral("Adwaita")))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    else if (QIcon::themeName().isEmpty() && present(QStringLiteral("hicolor")))
        QIcon::setThemeName(QStringLiteral("hicolor"));
}

// Appends Icon to List, or a copy of picture 0 when it gives no picture at the
// list's size (a null icon, or a theme file Qt cannot render).
void AddOrBlank(ImageList& List, const QIcon& Icon)
{
    if (!Icon.isNull() && !Icon.pixmap(QSize(List.Size(), List.Size())).isNull())
        List.Add(Icon);
    else
        List.Add(List.Icon(0));
}

} // namespace

QIcon ThemeIconSource::IconForExtension(const QString& Ext)
{
    EnsureIconTheme();
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + Ext, QMimeDatabase::MatchExtension);
    if (!mime.isValid() || mime.isDefault())
        return QIcon();
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    return icon;
}

void AddIcons(ImageList& Small, ImageList& Large, IconSource& Source)
{
    for (std::string_view ext : pakfiles::FileTypeExts) {
        const QIcon icon = Source.IconForExtension(QString::fromLatin1(ext.data(), qsizetype(ext.size())));
        AddOrBlank(Small, icon);
        AddOrBlank(Large, icon);
    }
}
