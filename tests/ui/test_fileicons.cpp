// The file-type pictures 4 to 13 of both image lists.
#include "platform/fileicons.h"
#include "platform/imagelist.h"
#include "pakfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QtTest>

namespace {

QIcon Solid(QColor C)
{
    QPixmap pm(48, 48);
    pm.fill(C);
    return QIcon(pm);
}

// The colour in the middle of the picture at Index; 0 when it has none.
QRgb ColourAt(const ImageList& List, int Index)
{
    const QPixmap pm = List.Icon(Index).pixmap(QSize(List.Size(), List.Size()));
    return pm.isNull() ? 0 : pm.toImage().pixel(List.Size() / 2, List.Size() / 2);
}

// Answers from a table and records what it was asked.
class FakeIconSource : public IconSource {
public:
    QMap<QString, QIcon> Icons;  // absent: a null icon
    QStringList Asked;

    QIcon IconForExtension(const QString& Ext) override
    {
        Asked << Ext;
        return Icons.value(Ext);
    }
};

const QList<QColor> kBuiltIn{Qt::white, Qt::lightGray, Qt::yellow, Qt::darkYellow};

// A list holding the four built-in pictures in distinct colours.
ImageList BuiltInList(int Size)
{
    ImageList list(Size);
    for (const QColor& c : kBuiltIn)
        list.Add(Solid(c));
    return list;
}

QColor TypeColour(int I) { return QColor::fromHsv(I * 30, 200, 200); }

} // namespace

class TestFileIcons : public QObject {
    Q_OBJECT

private slots:
    // Which types the source knows decides which indexes get their own
    // picture; the others get picture 0, and no index moves.
    void picturesAtTheirIndexes_data()
    {
        QTest::addColumn<QList<int>>("unknown");  // table positions with a null icon
        QTest::addColumn<QList<int>>("broken");   // positions whose icon gives no picture
        QTest::newRow("all known") << QList<int>{} << QList<int>{};
        QTest::newRow("some unknown") << QList<int>{0, 3, 9} << QList<int>{};
        QTest::newRow("none known") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << QList<int>{};
        QTest::newRow("unreadable icon file") << QList<int>{} << QList<int>{2};
    }
    void picturesAtTheirIndexes()
    {
        QFETCH(QList<int>, unknown);
        QFETCH(QList<int>, broken);
        FakeIconSource source;
        QStringList exts;
        for (int i = 0; i < int(pakfiles::FileTypeExts.size()); ++i) {
            exts << QString::fromLatin1(pakfiles::FileTypeExts[size_t(i)].data());
            if (broken.contains(i))
                source.Icons[exts.last()] = QIcon(QStringLiteral("/nonexistent/picture.png"));
            else if (!unknown.contains(i))
                source.Icons[exts.last()] = Solid(TypeColour(i));
        }
        unknown += broken;

        ImageList small = BuiltInList(16), large = BuiltInList(32);
        AddIcons(small, large, source);

        QCOMPARE(source.Asked, exts);
        for (ImageList* list : {&small, &large}) {
            QCOMPARE(list->Count(), 14);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(ColourAt(*list, i), kBuiltIn[i].rgb());
            for (int i = 0; i < 10; ++i) {
                const QRgb want = (unknown.contains(i) ? kBuiltIn[0] : TypeColour(i)).rgb();
                QVERIFY2(ColourAt(*list, 4 + i) == want,
                         qPrintable(QString("size %1, index %2").arg(list->Size()).arg(4 + i)));
            }
        }
    }

    // With no desktop session the theme source still finds the system's
    // file-type icons; project-only types have none.
    void themeSourceFindsSystemIcons()
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
            QSKIP("no Adwaita icon theme installed");
        ThemeIconSource source;
        for (const char* ext : {".txt", ".bmp", ".wav"}) {
            const QIcon icon = source.IconForExtension(QString::fromLatin1(ext));
            QVERIFY2(!icon.pixmap(16, 16).isNull(), ext);
        }
        for (const char* ext : {".wal", ".cvm"})
            QVERIFY2(source.IconForExtension(QString::fromLatin1(ext)).isNull(), ext);
    }
};

QTEST_MAIN(TestFileIcons)
#include "test_fileicons.moc"
