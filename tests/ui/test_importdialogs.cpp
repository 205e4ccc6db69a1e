// The two import dialogs: their controls and how they hang together, what the
// file list shows, the list "Files to add", and what they hand back.
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "dialogs/folderchooser.h"
#include "scriptedprompter.h"
#include "testutil.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <sys/stat.h>

namespace {

// A disk folder to pick from; the program is "started" in it.
struct Disk {
    testutil::TempDir Dir;
    // Members are built in declaration order, so Dir exists before this reads the old working
    // folder; the members are destroyed after the destructor body, so the working folder is
    // restored before the temporary folder goes away.
    QString OldCwd = QDir::currentPath();

    // Makes the temporary folder the working folder, because both dialogs open their choosers in
    // the working folder; the tests check that through Root().
    Disk() { QDir::setCurrent(Root()); }
    ~Disk() { QDir::setCurrent(OldCwd); }
    // canonicalFilePath resolves links and "..". Paths built here then match the resolved paths
    // the choosers report, even when the temporary folder lies behind a symbolic link.
    QString Root() const { return QFileInfo(QString::fromStdString(Dir.Path())).canonicalFilePath(); }
    QString Path(const QString& Rel) const { return Root() + "/" + Rel; }
    // Joins raw bytes onto the encoded root rather than going through QString. A Rel that is not
    // valid text, as in namesKeepTheirBytes, reaches the disk and the expected values byte for
    // byte.
    QByteArray Bytes(const QByteArray& Rel) const { return QFile::encodeName(Root()) + "/" + Rel; }
    // Each file holds its own relative path as content, so a test can tell which disk file a
    // stored record came from.
    void Files(const QList<QByteArray>& Rels) const
    {
        for (const QByteArray& r : Rels)
            testutil::WriteFile(Bytes(r).toStdString(), r.toStdString());
    }
    // mkpath also creates every missing parent, so a deep Rel needs no earlier calls.
    void Folder(const QString& Rel) const { QDir().mkpath(Path(Rel)); }
};

// Item texts in row order, so comparisons check both the content and the order of a list.
QStringList Texts(const QListWidget& List)
{
    QStringList out;
    for (int r = 0; r < List.count(); ++r)
        out << List.item(r)->text();
    return out;
}

// The warning text the prompter records when a path already in "Files to add" is added again.
QString Duplicate(const QString& Path)
{
    return Path + "\nThere is already a file with that name";
}

} // namespace

// Each slot builds its own dialogs and, where it needs disk files, its own Disk. No state carries
// from one test to the next.
class TestImportDialogs : public QObject {
    Q_OBJECT
private slots:
    void addFormControls();
    void addDirFormControls();
    void choosersStartInWorkingFolderAndAreLinked();
    void driveChooserOffersRootWhateverTheMounts();
    void fileListShowsVisibleRegularFiles();
    void filters_data();
    void filters();
    void addingAndDuplicates();
    void namesKeepTheirBytes();
    void joinAndPakName_data();
    void joinAndPakName();
    void deleteKeyAndClear();
    void captionOnActivation_data();
    void captionOnActivation();
    void okAndCancel();
    void choicesKeptBetweenShowings();
    void longPathsCanBeSeenWhole();
    void elidePath_data();
    void elidePath();
    void dirLabelShortened();
};

void TestImportDialogs::addFormControls()
{
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    QCOMPARE(form.minimumSize(), QSize(600, 384));
    QCOMPARE(form.size(), QSize(600, 384));
    QCOMPARE(form.windowTitle(), QString("Add files to pak"));
    QCOMPARE(form.objectName(), QString("AddForm"));

    // Buttons are looked up by object name, so the checks cover both the names and the texts.
    const QList<std::pair<const char*, const char*>> buttons = {
        {"Button1", "Add Selected >"}, {"Button3", "Add All >>"}, {"Button2", "Clear"},
        {"BitBtn1", "OK"},             {"BitBtn2", "Cancel"}};
    for (const auto& [name, text] : buttons) {
        auto* b = form.findChild<QPushButton*>(name);
        QVERIFY2(b, name);
        QCOMPARE(b->text(), QString(text));
    }
    // The default button is the one Enter activates in a dialog.
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QString("Filter:"));
    QCOMPARE(form.GroupBox1->title(), QString("Select files to add"));
    QCOMPARE(form.GroupBox2->title(), QString("Files to add"));
    // The four choosers must sit inside the "Select files to add" group, not just exist somewhere
    // on the form.
    for (const char* name : {"DriveComboBox1", "FilterComboBox1", "DirectoryListBox1", "FileListBox1"}) {
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY2(w && form.GroupBox1->isAncestorOf(w), name);
    }
    QVERIFY(form.GroupBox2->isAncestorOf(form.findChild<QListWidget*>("PakFileListBox")));
    // Many source files can be selected at once for "Add Selected >". The target list allows one,
    // for the Delete key.
    QCOMPARE(form.FileListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(form.PakFileListBox->selectionMode(), QAbstractItemView::SingleSelection);

    // The five filters in their order, the first chosen.
    QStringList shown, masks;
    // Each filter item shows its text, and its item data holds the mask the file list applies.
    for (int i = 0; i < form.FilterComboBox1->count(); ++i) {
        shown << form.FilterComboBox1->itemText(i);
        masks << form.FilterComboBox1->itemData(i).toString();
    }
    QCOMPARE(shown, QStringList({"All files (*.*)", "Corvane Model(*.cvm)", "Corvane Textures(*.tga;*.wal)",
                                 "Corvane Maps(*.bsp)", "Sounds(*.wav)"}));
    QCOMPARE(masks, QStringList({"*.*", "*.cvm", "*.tga;*.wal", "*.bsp", "*.wav"}));
    QCOMPARE(form.FilterComboBox1->currentIndex(), 0);
    QCOMPARE(form.Mask(), QString("*.*"));
}

void TestImportDialogs::addDirFormControls()
{
    TAddDirForm form(nullptr);
    QCOMPARE(form.objectName(), QString("AddDirForm"));
    QCOMPARE(form.windowTitle(), QString("Import a directory tree"));
    QCOMPARE(form.minimumSize(), QSize(334, 319));
    QCOMPARE(form.maximumSize(), QSize(334, 319));
    QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QString("Select the root directory:"));
    QCOMPARE(form.findChild<QLabel*>("Label2")->text(), QString("Selection:"));
    for (const char* name : {"DriveComboBox1", "DirectoryListBox1", "DirLabel"})
        QVERIFY2(form.findChild<QWidget*>(name), name);
    QCOMPARE(form.BitBtn1->text(), QString("OK"));
    QCOMPARE(form.BitBtn2->text(), QString("Cancel"));
    QVERIFY(form.BitBtn1->isDefault());
}

// Disk's constructor has already made its folder the working folder before either dialog is built.
void TestImportDialogs::choosersStartInWorkingFolderAndAreLinked()
{
    Disk disk;
    disk.Files({"top.tga", "sub/inner.wal"});
    ScriptedPrompter prompt;
    TAddForm add(nullptr, &prompt);
    TAddDirForm dir(nullptr);

    // Both start where the program was started.
    QCOMPARE(add.DirectoryListBox1->Directory(), disk.Root());
    QCOMPARE(dir.DirectoryListBox1->Directory(), disk.Root());
    QCOMPARE(add.Folder(), QFile::encodeName(disk.Root()));
    QCOMPARE(dir.RootFolder(), QFile::encodeName(disk.Root()));
    QCOMPARE(dir.DirLabel->Path(), disk.Root());
    // Only top.tga is listed: sub is a folder, and the file list holds files only.
    QCOMPARE(Texts(*add.FileListBox1), QStringList({"top.tga"}));
    // The drive chooser shows the volume that holds the folder.
    QVERIFY(add.DriveComboBox1->currentIndex() >= 0);
    QVERIFY(disk.Root().startsWith(add.DriveComboBox1->Drive()));

    // Folder chooser -> file list, and -> the selection label.
    add.DirectoryListBox1->SetDirectory(disk.Path("sub"));
    QCOMPARE(Texts(*add.FileListBox1), QStringList({"inner.wal"}));
    dir.DirectoryListBox1->SetDirectory(disk.Path("sub"));
    QCOMPARE(dir.DirLabel->Path(), disk.Path("sub"));
    QCOMPARE(dir.RootFolder(), QFile::encodeName(disk.Path("sub")));
    // The tree's current item is the folder.
    auto* model = qobject_cast<QFileSystemModel*>(dir.DirectoryListBox1->model());
    QCOMPARE(model->filePath(dir.DirectoryListBox1->currentIndex()), disk.Path("sub"));

    // A drive chosen by the user moves the folder chooser to it.
    for (TDriveComboBox* drives : {add.DriveComboBox1, dir.DriveComboBox1}) {
        QVERIFY(drives->count() >= 1);
        // The home folder is the last entry in both choosers.
        const int home = drives->count() - 1;
        QCOMPARE(drives->itemText(home), "Home (" + QDir::homePath() + ")");
        // Picks a listed root that exists and does not hold the current folder, so the move is
        // visible. If every root holds it, the first is taken instead.
        int target = -1;
        for (int i = 0; i < drives->count() && target < 0; ++i)
            if (QFileInfo(drives->itemData(i).toString()).isDir() && !disk.Root().startsWith(drives->itemData(i).toString()))
                target = i;
        if (target < 0)
            target = 0; // one volume holds everything: choose it all the same
        // Emitting activated stands in for a user's choice. setCurrentIndex alone would not emit
        // it, since Qt sends activated only for user interaction.
        emit drives->activated(target);
        // cleanPath drops a trailing slash from the item data, which is how the folder chooser
        // reports directories.
        QCOMPARE(drives == add.DriveComboBox1 ? add.DirectoryListBox1->Directory() : dir.DirectoryListBox1->Directory(),
                 QDir::cleanPath(drives->itemData(target).toString()));
    }
    // The selection label follows the folder chooser when a drive moves it.
    QCOMPARE(dir.DirLabel->Path(), dir.DirectoryListBox1->Directory());
}

// In every case "/" comes first and the home folder last. The chosen entry is the listed root that
// holds the folder most closely: in the last case "/mnt/data" beats "/" for "/mnt/data/maps", and
// its second mount entry adds no row.
void TestImportDialogs::driveChooserOffersRootWhateverTheMounts()
{
    TDriveComboBox drives;
    const QString home = QDir::homePath();
    // The outside folder must not lie below home, or home would be chosen instead of "/".
    const QString outside = home == "/tmp" ? QString("/var") : QString("/tmp");
    struct Case {
        QList<TDrive> Mounted;
        QString Folder, Chosen;
        QStringList Roots;
    };
    const QList<Case> cases = {
        // A container whose mount table names nothing that holds the folder.
        {{}, outside + "/work", "/", {"/", home}},
        {{{"/proc", "proc (/proc)"}}, outside, "/", {"/", "/proc", home}},
        // The home folder wins over the root for folders below it.
        {{}, home + "/mods", home, {"/", home}},
        // The volume that holds the folder most closely, listed once.
        {{{"/", "root (/)"}, {"/mnt/data", "data (/mnt/data)"}, {"/mnt/data", "again"}},
         "/mnt/data/maps",
         "/mnt/data",
         {"/", "/mnt/data", home}},
    };
    for (const Case& c : cases) {
        // One combo box is refilled for every case, so each Fill must replace the previous entries
        // rather than add to them.
        drives.Fill(c.Folder, c.Mounted);
        QStringList roots;
        for (int i = 0; i < drives.count(); ++i)
            roots << drives.itemData(i).toString();
        QCOMPARE(roots, c.Roots);
        QCOMPARE(drives.Drive(), c.Chosen);
    }
}

void TestImportDialogs::fileListShowsVisibleRegularFiles()
{
    Disk disk;
    disk.Files({"b.txt", "A.tga", ".hidden.tga", "shown/x", ".hiddendir/y"});
    disk.Folder("dir.tga");
    // A named pipe with a .tga name, so only its file type, not the mask, can keep it out of the
    // list.
    QVERIFY(::mkfifo(disk.Bytes("pipe.tga").constData(), 0600) == 0);
    // The link target is relative and resolves against the link's own folder, to b.txt. The
    // dangling link below has no file behind it and is not listed.
    std::filesystem::create_symlink("b.txt", disk.Bytes("link.tga").toStdString());
    std::filesystem::create_symlink("nowhere", disk.Bytes("dangling.tga").toStdString());
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);

    // No hidden files, no folders, no pipes; a link to a file is a file.
    QCOMPARE(Texts(*form.FileListBox1), QStringList({"A.tga", "b.txt", "link.tga"}));

    // The folder chooser leaves hidden folders out.
    auto* model = qobject_cast<QFileSystemModel*>(form.DirectoryListBox1->model());
    // QFileSystemModel loads folder contents in the background. fetchMore starts the load, and
    // QTRY_COMPARE waits until the two visible folders have arrived.
    const QModelIndex root = model->index(disk.Root());
    QVERIFY(root.isValid());
    if (model->canFetchMore(root))
        model->fetchMore(root);
    QTRY_COMPARE(model->rowCount(root), 2);
    QStringList folders;
    for (int r = 0; r < model->rowCount(root); ++r)
        folders << model->fileName(model->index(r, 0, root));
    // Sorted because the model's row order is not part of what is checked.
    folders.sort();
    QCOMPARE(folders, QStringList({"dir.tga", "shown"}));
}

void TestImportDialogs::filters_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("all files, also without a dot")
        << 0 << QStringList({"a.cvm", "B.CVM", "c.tga", "d.WAL", "e.bsp", "F.BSP", "g.wav", "h.txt", "noext", "x.bsp.txt"});
    QTest::newRow("models") << 1 << QStringList({"a.cvm", "B.CVM"});
    QTest::newRow("textures, two masks") << 2 << QStringList({"c.tga", "d.WAL"});
    QTest::newRow("maps, any letter case") << 3 << QStringList({"e.bsp", "F.BSP"});
    QTest::newRow("sounds") << 4 << QStringList({"g.wav"});
}

void TestImportDialogs::filters()
{
    QFETCH(int, filter);
    QFETCH(QStringList, shown);
    Disk disk;
    disk.Files({"a.cvm", "B.CVM", "c.tga", "d.WAL", "e.bsp", "F.BSP", "g.wav", "h.txt", "noext", "x.bsp.txt"});
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    // Changing the filter alone must refresh the file list; no other call is made before reading
    // it.
    form.FilterComboBox1->setCurrentIndex(filter);
    QCOMPARE(Texts(*form.FileListBox1), shown);

    // "Add All >>" takes what the filter shows, and nothing else.
    form.AddAllButton->click();
    QList<QByteArray> expected;
    // The expected paths are full disk paths in the order the filtered list shows them.
    for (const QString& s : shown)
        expected << disk.Bytes(s.toUtf8());
    QCOMPARE(form.Files(), expected);
    // The target list started empty, so no file can be reported as a duplicate.
    QVERIFY(prompt.Warnings.isEmpty());
}

void TestImportDialogs::addingAndDuplicates()
{
    Disk disk;
    disk.Files({"a.tga", "b.tga", "c.tga", "X.WAL", "other/a.tga", "other/A.TGA"});
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    // The expected order puts "X.WAL" after "c.tga", which sorts names ignoring letter case.
    QCOMPARE(Texts(*form.FileListBox1), QStringList({"a.tga", "b.tga", "c.tga", "X.WAL"}));

    // "Add Selected >" in list order, whatever order they were selected in.
    form.FileListBox1->item(2)->setSelected(true);
    form.FileListBox1->item(0)->setSelected(true);
    form.AddSelectedButton->click();
    QCOMPARE(form.Files(), QList<QByteArray>({disk.Bytes("a.tga"), disk.Bytes("c.tga")}));
    // The lines show full disk paths as text, while Files() returns them as bytes.
    QCOMPARE(form.Lines(), QStringList({disk.Path("a.tga"), disk.Path("c.tga")}));

    // A double click adds the file under it.
    form.FileListBox1->clearSelection();
    QListWidget& list = *form.FileListBox1;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A real double click starts with a press: the view acts only on an item pressed before.
    const QPoint at = list.visualItemRect(list.item(1)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(form.Files().last(), disk.Bytes("b.tga"));
    form.hide();

    // "Add All >>": one warning per file already listed; the list has each once.
    form.AddAllButton->click();
    QCOMPARE(prompt.Warnings, QStringList({Duplicate(disk.Path("a.tga")), Duplicate(disk.Path("b.tga")),
                                           Duplicate(disk.Path("c.tga"))}));
    QCOMPARE(form.Files().size(), 4);

    // The same name from another folder is another file; the same path in
    // other letter case is not.
    prompt.Warnings.clear();
    // In "other", A.TGA is listed first and added. a.tga then counts as its duplicate, because the
    // comparison ignores letter case, so exactly one warning names other/a.tga.
    form.DirectoryListBox1->SetDirectory(disk.Path("other"));
    form.AddAllButton->click();
    QCOMPARE(Texts(*form.FileListBox1), QStringList({"A.TGA", "a.tga"}));
    QCOMPARE(prompt.Warnings, QStringList({Duplicate(disk.Path("other/a.tga"))}));
    QCOMPARE(form.Files(), QList<QByteArray>({disk.Bytes("a.tga"), disk.Bytes("c.tga"), disk.Bytes("b.tga"),
                                              disk.Bytes("X.WAL"), disk.Bytes("other/A.TGA")}));

    prompt.Warnings.clear();
    // The first spelling stays and the second, differing only in case, is warned about and
    // dropped.
    form.AddFile("/Q/A/X.TGA");
    form.AddFile("/q/a/x.tga");
    QCOMPARE(prompt.Warnings, QStringList({Duplicate("/q/a/x.tga")}));
    QCOMPARE(form.Files().last(), QByteArray("/Q/A/X.TGA"));

    // A double click with no file under the focus adds nothing.
    const int before = form.PakFileListBox->count();
    // Row -1 leaves no current item. The slot is called directly to check that case without a
    // mouse.
    form.FileListBox1->setCurrentRow(-1);
    form.FileListBox1DblClick();
    QCOMPARE(form.PakFileListBox->count(), before);
}

void TestImportDialogs::namesKeepTheirBytes()
{
    // Names that are not valid text: listed, handed back byte for byte, and
    // never taken for one another although they look alike on screen.
    Disk disk;
    // "\xe9" and "\xe8" are single bytes that are not valid UTF-8, so both names may display alike
    // while their bytes differ.
    const QByteArray latin1("caf\xe9.tga"), other("caf\xe8.tga");
    disk.Files({latin1, other});
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    QCOMPARE(form.FileListBox1->count(), 2);
    form.AddAllButton->click();
    QVERIFY(prompt.Warnings.isEmpty());
    QList<QByteArray> files = form.Files();
    // Sorted because listing order is not checked. Byte order puts "\xe8" first, hence other
    // before latin1.
    std::sort(files.begin(), files.end());
    QCOMPARE(files, QList<QByteArray>({disk.Bytes(other), disk.Bytes(latin1)}));
    for (const QByteArray& f : files)
        QVERIFY(std::filesystem::is_regular_file(f.toStdString()));
    // Adding again warns twice, once per name. Each name matches only itself: the first click gave
    // no warnings.
    form.AddAllButton->click();
    QCOMPARE(prompt.Warnings.size(), 2);
}

void TestImportDialogs::joinAndPakName_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("path");
    // The join adds exactly one "/", whether the folder is "/", ends with "/" or has none.
    QTest::newRow("folder") << QByteArray("/d/art") << QByteArray("sky.tga") << QByteArray("/d/art/sky.tga");
    QTest::newRow("root") << QByteArray("/") << QByteArray("sky.tga") << QByteArray("/sky.tga");
    QTest::newRow("trailing slash") << QByteArray("/d/art/") << QByteArray("sky.tga") << QByteArray("/d/art/sky.tga");
}

void TestImportDialogs::joinAndPakName()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, path);
    QCOMPARE(TAddForm::JoinDiskPath(folder, name), path);

    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    // The pak name is the last path component, prefixed with AddTargetDir. With no target set,
    // that is the bare name.
    QCOMPARE(form.PakName(path), name);
    form.AddTargetDir = "maps/";
    QCOMPARE(form.PakName(path), "maps/" + name);
}

void TestImportDialogs::deleteKeyAndClear()
{
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    for (const char* p : {"/a/1", "/a/2", "/a/3", "/a/4"})
        form.AddFile(p);
    QListWidget& list = *form.PakFileListBox;

    list.setCurrentRow(1);
    // Keys other than Delete leave the list as it is.
    QTest::keyClick(&list, Qt::Key_A);
    QCOMPARE(list.count(), 4);
    // Delete removes the current row: row 1 is "/a/2".
    QTest::keyClick(&list, Qt::Key_Delete);
    QCOMPARE(form.Files(), QList<QByteArray>({"/a/1", "/a/3", "/a/4"}));
    // The shift keys do not matter.
    list.setCurrentRow(2);
    QTest::keyClick(&list, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(form.Files(), QList<QByteArray>({"/a/1", "/a/3"}));

    form.ClearButton->click();
    QCOMPARE(list.count(), 0);
    // Delete on an empty list must do nothing, not fail.
    QTest::keyClick(&list, Qt::Key_Delete); // nothing left to remove
    QCOMPARE(list.count(), 0);
}

void TestImportDialogs::captionOnActivation_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("caption");
    QTest::newRow("top level") << QByteArray() << QString("Add files to /");
    QTest::newRow("folder") << QByteArray("maps/") << QString("Add files to maps/");
    QTest::newRow("new sub-folder") << QByteArray("maps/NewDir/") << QString("Add files to maps/NewDir/");
}

void TestImportDialogs::captionOnActivation()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, caption);
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    // Showing first with another target proves that the caption is recomputed at each showing, not
    // only the first.
    form.AddTargetDir = "other/";
    form.show();
    form.hide();
    form.AddTargetDir = target;
    form.show();
    QCOMPARE(form.windowTitle(), caption);
    form.hide();
}

void TestImportDialogs::okAndCancel()
{
    Disk disk;
    disk.Files({"a.tga", "b.wal"});
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    form.AddAllButton->click();
    const QList<QByteArray> listed = {disk.Bytes("a.tga"), disk.Bytes("b.wal")};

    // Cancel, and Esc: nothing changes, the lines stay for the next showing.
    QString caption;
    // A zero-delay single shot runs once Execute's modal loop is running, so the click reaches the
    // visible dialog.
    QTimer::singleShot(0, &form, [&] {
        caption = form.windowTitle();
        form.BitBtn2->click();
    });
    // Execute stores its target in AddTargetDir even when the dialog is cancelled.
    QCOMPARE(form.Execute("maps/"), int(QDialog::Rejected));
    QCOMPARE(caption, QString("Add files to maps/"));
    QCOMPARE(form.AddTargetDir, QByteArray("maps/"));
    QCOMPARE(form.Files(), listed);
    // Esc rejects like Cancel and keeps the lines.
    QTimer::singleShot(0, &form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
    QCOMPARE(form.Execute(""), int(QDialog::Rejected));
    QCOMPARE(form.Files(), listed);

    // OK hands the lines over; they stay until the caller has stored them.
    QTimer::singleShot(0, &form, [&] { form.BitBtn1->click(); });
    QCOMPARE(form.Execute("maps/"), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Files(), listed);
    QCOMPARE(form.PakName(form.Files().first()), QByteArray("maps/a.tga"));
    // After OK the list is kept until FilesStored is called. Only that clears it.
    form.FilesStored();
    QVERIFY(form.Files().isEmpty());

    TAddDirForm dir(nullptr);
    QTimer::singleShot(0, &dir, [&] { dir.BitBtn2->click(); });
    QCOMPARE(dir.exec(), int(QDialog::Rejected));
    QTimer::singleShot(0, &dir, [&] { dir.BitBtn1->click(); });
    QCOMPARE(dir.exec(), int(QDialog::Accepted));
    // Nothing was changed in the directory dialog, so its root is still the working folder Disk
    // set.
    QCOMPARE(dir.RootFolder(), QFile::encodeName(disk.Root()));
}

void TestImportDialogs::choicesKeptBetweenShowings()
{
    Disk disk;
    disk.Files({"sub/m.bsp", "sub/n.txt", "gone/deeper/z.bsp", "gone/y.bsp"});
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    TAddDirForm dir(nullptr);
    form.show();
    dir.show();
    form.DirectoryListBox1->SetDirectory(disk.Path("sub"));
    form.FilterComboBox1->setCurrentIndex(3);
    form.AddAllButton->click();
    dir.DirectoryListBox1->SetDirectory(disk.Path("sub"));
    form.hide();
    dir.hide();
    // The working folder moves elsewhere so that reshowing cannot pass merely by starting in the
    // working folder again.
    QDir::setCurrent(disk.Path("gone"));
    form.show();
    dir.show();
    QCOMPARE(form.DirectoryListBox1->Directory(), disk.Path("sub"));
    QCOMPARE(form.FilterComboBox1->currentIndex(), 3);
    // Filter 3 is "*.bsp", so n.txt stays hidden after reshowing.
    QCOMPARE(Texts(*form.FileListBox1), QStringList({"m.bsp"}));
    QCOMPARE(form.Files(), QList<QByteArray>({disk.Bytes("sub/m.bsp")}));
    QCOMPARE(dir.DirectoryListBox1->Directory(), disk.Path("sub"));

    // A folder removed while the dialog was hidden gives way to its nearest parent.
    form.DirectoryListBox1->SetDirectory(disk.Path("gone/deeper"));
    dir.DirectoryListBox1->SetDirectory(disk.Path("gone/deeper"));
    form.hide();
    dir.hide();
    // The working folder is moved out of "gone" before that folder is removed.
    QDir::setCurrent(disk.Root());
    QVERIFY(QDir(disk.Path("gone")).removeRecursively());
    form.show();
    dir.show();
    // Both "gone/deeper" and "gone" are gone, so the nearest existing parent is the Disk root.
    QCOMPARE(form.DirectoryListBox1->Directory(), disk.Root());
    QCOMPARE(dir.DirectoryListBox1->Directory(), disk.Root());
    QCOMPARE(dir.DirLabel->Path(), disk.Root());
    // The root now holds only the folder "sub", so no files are listed.
    QCOMPARE(Texts(*form.FileListBox1), QStringList());
}

// Two files of one name from different deep folders differ only in the
// middle of their paths, which the list leaves out: the tool tip shows the
// whole path, and widening the dialog gives "Files to add" the room.
void TestImportDialogs::longPathsCanBeSeenWhole()
{
    ScriptedPrompter prompt;
    TAddForm form(nullptr, &prompt);
    const QString deep = "/home/me/models/characters/soldier/textures/";
    form.AddFile(QFile::encodeName(deep + "first/a.tga"));
    form.AddFile(QFile::encodeName(deep + "second/a.tga"));
    QCOMPARE(form.PakFileListBox->item(1)->toolTip(), deep + "second/a.tga");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Widths are read after the window is exposed, when the layout has given them their real
    // sizes.
    const int narrow = form.PakFileListBox->width();
    const int chooser = form.GroupBox1->width();
    form.resize(1000, 384);
    QTRY_COMPARE(form.width(), 1000);
    // From 600 to 1000 pixels wide, all 400 extra pixels go to "Files to add".
    QTRY_COMPARE(form.PakFileListBox->width(), narrow + 400);
    // The chooser group keeps its width, so the growth is not shared.
    QCOMPARE(form.GroupBox1->width(), chooser);
    const QFontMetrics fm(form.PakFileListBox->font());
    // At that width the whole path fits in the list's viewport.
    QVERIFY(fm.horizontalAdvance(deep + "second/a.tga") < form.PakFileListBox->viewport()->width());
}

void TestImportDialogs::elidePath_data()
{
    // The room column is a text whose width gives the space offered. Each row's room text is also
    // its expected result, so the result fills the room exactly.
    QTest::addColumn<QString>("room"); // the text whose width is the room
    QTest::addColumn<QString>("shown");
    const QString path = "/home/user/projects/varnex/maps";
    QTest::newRow("fits") << path << path;
    // Folders are dropped after the first component, one at a time. Then only ".../" and the last
    // component are kept, then the end of the last component. With no room at all the result is
    // still "...".
    QTest::newRow("one folder out") << "/home/.../projects/varnex/maps" << "/home/.../projects/varnex/maps";
    QTest::newRow("two folders out") << "/home/.../varnex/maps" << "/home/.../varnex/maps";
    QTest::newRow("last component only") << ".../maps" << ".../maps";
    QTest::newRow("end of the last component") << "...aps" << "...aps";
    QTest::newRow("no room") << "" << "...";
}

void TestImportDialogs::elidePath()
{
    QFETCH(QString, room);
    QFETCH(QString, shown);
    // The same font metrics measure the room and are given to ElidePath, so both widths agree.
    const QFontMetrics fm(QFont("Monospace", 10));
    QCOMPARE(ElidePath("/home/user/projects/varnex/maps", fm, fm.horizontalAdvance(room)), shown);
}

void TestImportDialogs::dirLabelShortened()
{
    Disk disk;
    const QString deep = "a_rather_long_folder_name/another_long_folder_name_here/and_yet_one_more_long_one/leaf";
    disk.Folder(deep);
    TAddDirForm form(nullptr);
    form.show();
    // This is the Disk root, the working folder, because nothing was chosen yet.
    QCOMPARE(form.DirLabel->text(), disk.Root()); // a short path shows whole

    form.DirectoryListBox1->SetDirectory(disk.Path(deep));
    const QString shown = form.DirLabel->text();
    // The shortened text keeps the last folder and must fit inside the label's contents.
    QVERIFY2(shown.contains("...") && shown.endsWith("/leaf"), qPrintable(shown));
    QVERIFY(form.DirLabel->fontMetrics().horizontalAdvance(shown) <= form.DirLabel->contentsRect().width());
    // The import root is the full path, whatever the label shows.
    QCOMPARE(form.DirLabel->Path(), disk.Path(deep));
    QCOMPARE(form.RootFolder(), QFile::encodeName(disk.Path(deep)));
    form.hide();
}

// QTEST_MAIN builds the application object that the widgets need, then runs the private slots in
// declaration order.
QTEST_MAIN(TestImportDialogs)
#include "test_importdialogs.moc"
