// Importing from the window: the add-files dialog's OK, a new folder, the
// directory-tree dialog, and disk files dropped from a file manager.
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "dialogs/folderchooser.h"
#include "windowfixture.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

using Records = QList<std::pair<QByteArray, QByteArray>>;

// The pak's records in file order with their contents, read afresh from disk.
Records ReadPak(const std::string& Path)
{
    testutil::FakeServices services;
    pakfiles::PakArchive pak(services);
    Records out;
    if (pak.OpenPak(Path) != pakfiles::kResultOk)
        return out;
    for (const pakfiles::PakEntry& e : pak.PakDir()) {
        const std::string name = pakfiles::EntryName(e);
        int32_t size = 0;
        auto data = pak.ReadEntryData(name, size);
        out.append({QByteArray::fromStdString(name),
                    data ? QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()))
                         : QByteArray("<missing>")});
    }
    return out;
}

// A disk folder of files to import; each file holds its own relative path.
struct Disk {
    testutil::TempDir Dir;
    QString Root() const { return QFileInfo(QString::fromStdString(Dir.Path())).canonicalFilePath(); }
    QString Path(const QString& Rel) const { return Root() + "/" + Rel; }
    QByteArray Bytes(const QString& Rel) const { return QFile::encodeName(Path(Rel)); }
    void Files(const QStringList& Rels) const
    {
        for (const QString& r : Rels)
            testutil::WriteFile(Bytes(r).toStdString(), r.toStdString());
    }
};

// A drag from a file manager: file URLs in "text/uri-list", delivered to
// Target as enter, move and drop. True when the drop was accepted.
bool DropUrls(QWidget* Target, const QList<QUrl>& Urls, const QByteArray& PrivateNames = {})
{
    QMimeData data;
    data.setUrls(Urls);
    if (!PrivateNames.isNull())
        data.setData(kPakNamesMimeType, PrivateNames);
    const QPoint at(Target->width() / 2, Target->height() / 2);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &move);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &drop);
    // The import runs from the event loop once the drop has ended.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

QList<QUrl> Urls(const QStringList& Paths)
{
    QList<QUrl> out;
    for (const QString& p : Paths)
        out << QUrl::fromLocalFile(p);
    return out;
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT
private slots:
    void addFilesOkStoresTheListedFiles();
    void addFilesCancelAndFailureKeepTheLines();
    void newDirectoryName_data();
    void newDirectoryName();
    void directoryTreeImport();
    void dropsOfFilesAndFolders();
    void dropsRefused();
};

void TestImport::addFilesOkStoresTheListedFiles()
{
    Disk disk;
    disk.Files({"art/sky.tga", "art/sub/b.wal", "other/sky.tga"});
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("maps/old.bsp", "old"));
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/"));
    w.Active->InputAnswers.enqueue(QString("NewDir"));
    TAddForm* form = w.Main->Dialogs().addFiles;
    QString caption;
    QTimer::singleShot(0, form, [&] {
        caption = form->windowTitle();
        // Two files of one name: the second replaces the first (confirmations off).
        for (const char* rel : {"art/sky.tga", "art/sub/b.wal", "other/sky.tga"})
            form->AddFile(disk.Bytes(rel));
        form->BitBtn1->click();
    });
    w.Session().Store().Edit([&](Settings& S) { S.ConfirmUpdate = false; });
    w.Session().Store().Edit([&](Settings& S) { S.ConfirmOverwrite = false; });
    w.Acts().Addtonewdirectory1->trigger();

    QCOMPARE(w.Active->Inputs, QStringList{"Add dir to maps/|Enter the name for the new directory|NewDir"});
    QCOMPARE(caption, QString("Add files to maps/NewDir/"));
    QCOMPARE(w.Active->Errors, QStringList());
    const Records expected = {{"maps/old.bsp", "old"},
                              {"maps/NewDir/sky.tga", "other/sky.tga"},
                              {"maps/NewDir/b.wal", "art/sub/b.wal"}};
    QCOMPARE(ReadPak(w.PakPath()), expected);
    QCOMPARE(form->Files(), QList<QByteArray>());
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
    QCOMPARE(w.Child<QProgressBar>("ProgressBar1")->value(), 100);
    // The window shows the top level again, with the new folder in the tree.
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());
    QVERIFY(!w.Session().Busy());
}

void TestImport::addFilesCancelAndFailureKeepTheLines()
{
    Disk disk;
    disk.Files({"a.tga", "c.tga"});
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("old.bsp", "old"));
    TAddForm* form = w.Main->Dialogs().addFiles;
    const QByteArray missing = disk.Bytes("b.tga");

    QString caption;
    QTimer::singleShot(0, form, [&] {
        caption = form->windowTitle();
        for (const QByteArray& p : {disk.Bytes("a.tga"), missing, disk.Bytes("c.tga")})
            form->AddFile(p);
        form->BitBtn2->click();
    });
    w.Acts().ImportFilesBtn->trigger();
    QCOMPARE(caption, QString("Add files to /"));
    QCOMPARE(ReadPak(w.PakPath()), (Records{{"old.bsp", "old"}}));
    QCOMPARE(form->Files().size(), 3);

    // The missing file ends the run: what was stored before it stays, the
    // list keeps every line, and the panel waits for a click.
    QTimer::singleShot(0, form, [&] { form->BitBtn1->click(); });
    w.Acts().ImportFilesBtn->trigger();
    QCOMPARE(w.Active->Errors.size(), 1);
    QVERIFY2(w.Active->Errors[0].contains(QFile::decodeName(missing)), qPrintable(w.Active->Errors[0]));
    QCOMPARE(ReadPak(w.PakPath()), (Records{{"old.bsp", "old"}, {"a.tga", "a.tga"}}));
    QCOMPARE(form->Files().size(), 3);
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isHidden());
    QVERIFY(!w.Session().Busy());
}

void TestImport::newDirectoryName_data()
{
    QTest::addColumn<QString>("answer");  // null: Cancel
    QTest::addColumn<QString>("error");
    QTest::newRow("cancelled") << QString() << QString();
    QTest::newRow("slash") << QString("a/b") << QString("a/b is not a valid directory name");
    QTest::newRow("empty") << QString("") << QString("\"\" is not a valid directory name: the name is empty");
    QTest::newRow("dot dot") << QString("..") << QString("\"..\" is not a valid directory name: the name has a \"..\" level");
}

void TestImport::newDirectoryName()
{
    QFETCH(QString, answer);
    QFETCH(QString, error);
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("old.bsp", "old"));
    w.Active->InputAnswers.enqueue(answer.isNull() ? std::nullopt : std::optional<QString>(answer));
    bool shown = false;
    TAddForm* form = w.Main->Dialogs().addFiles;
    QTimer::singleShot(0, form, [&] {
        shown = form->isVisible();
        form->reject();
    });
    w.Acts().ImportDirBtn->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(w.Active->Inputs, QStringList{"Add dir to /|Enter the name for the new directory|NewDir"});
    QCOMPARE(w.Active->Errors, error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY(!shown);
}

void TestImport::directoryTreeImport()
{
    Disk disk;
    disk.Files({"art/a.tga", "art/sub/b.wal", "art/.hidden", "art/.dot/c.wal"});
    QDir().mkpath(disk.Path("art/empty"));
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("maps/old.bsp", "old"));
    // The folder selected in the tree plays no part.
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    TAddDirForm* form = w.Main->Dialogs().addDirTree;
    form->DirectoryListBox1->SetDirectory(disk.Path("art"));
    QTimer::singleShot(0, form, [&] { form->BitBtn1->click(); });
    w.Acts().ImportAllBtn->trigger();

    QCOMPARE(w.Active->Errors, QStringList());
    const Records expected = {{"maps/old.bsp", "old"}, {"a.tga", "art/a.tga"}, {"sub/b.wal", "art/sub/b.wal"}};
    QCOMPARE(ReadPak(w.PakPath()), expected);
    const QStringList log = w.LogLines();
    const QString root = disk.Path("art");
    for (const QString& line : {"Adding file " + root + "/a.tga as a.tga", "Adding dir " + root + "/sub/*",
                                "Adding file " + root + "/sub/b.wal as sub/b.wal"})
        QVERIFY2(log.contains(line), qPrintable(line + " not in\n" + log.join('\n')));
    QVERIFY(!log.join('\n').contains(".hidden"));
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());
}

void TestImport::dropsOfFilesAndFolders()
{
    Disk disk;
    disk.Files({"art/a.tga", "art/sub/b.wal", "one.wav", "two.wav"});
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("maps/old.bsp", "old"));

    // A folder dropped on the list while maps/ is selected keeps its name
    // inside maps/; a trailing "/" in the path changes nothing.
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    QVERIFY(DropUrls(w.List().ActiveView()->viewport(), Urls({disk.Path("art") + "/"})));
    // Several files dropped on the tree go into the current folder (the top
    // level after the last import), whichever node is under the cursor; a
    // URL that is no local file is refused with a log line.
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());
    QList<QUrl> urls = Urls({disk.Path("one.wav"), disk.Path("two.wav")});
    urls.insert(1, QUrl("https://example.org/three.wav"));
    QVERIFY(DropUrls(w.Tree().viewport(), urls));

    QCOMPARE(w.Active->Errors, QStringList());
    const Records expected = {{"maps/old.bsp", "old"},
                              {"maps/art/a.tga", "art/a.tga"},
                              {"maps/art/sub/b.wal", "art/sub/b.wal"},
                              {"one.wav", "one.wav"},
                              {"two.wav", "two.wav"}};
    QCOMPARE(ReadPak(w.PakPath()), expected);
    const QStringList log = w.LogLines();
    for (const QString& line : {"Dropped directory " + disk.Path("art") + "/", "Dropped file " + disk.Path("one.wav"),
                                "Dropped file " + disk.Path("two.wav"),
                                QString("Not a local file, not imported: https://example.org/three.wav")})
        QVERIFY2(log.contains(line), qPrintable(line + " not in\n" + log.join('\n')));
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
}

void TestImport::dropsRefused()
{
    Disk disk;
    disk.Files({"a.tga"});
    {
        // No pak open: the drag is refused and nothing is written anywhere.
        Window w;
        QVERIFY(!DropUrls(w.List().ActiveView()->viewport(), Urls({disk.Path("a.tga")})));
        QVERIFY(!QFile::exists(QString::fromStdString(w.PakPath())));
        QCOMPARE(w.Active->Errors, QStringList());
    }
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("old.bsp", "old"));
    const Records before = ReadPak(w.PakPath());
    // The file-system root has no name to store its contents under: the whole
    // drop is refused before anything is stored.
    DropUrls(w.Main->centralWidget(), Urls({disk.Path("a.tga"), "/"}));
    QCOMPARE(w.Active->Errors,
             QStringList{"/: the root folder has no name to store it under; drop the folders in it"});
    QCOMPARE(ReadPak(w.PakPath()), before);
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
    // A drag of our own views (pak names) is a move, never an import.
    DropUrls(w.List().ActiveView()->viewport(), Urls({disk.Path("a.tga")}), QByteArray("old.bsp"));
    QCOMPARE(ReadPak(w.PakPath()), before);
}

QTEST_MAIN(TestImport)
#include "test_import.moc"
