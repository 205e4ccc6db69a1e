// The main window's frame: its controls, texts and states, the Open and New
// pak commands with their failures, and the window's services.
#include "dialogs/aboutu.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>

using testutil::PakBuilder;

namespace {

// Flattens a menu into its action texts, writing "-" for each separator, so a whole menu's
// captions and the places of its separators compare as one list.
QStringList MenuTexts(QMenu* Menu)
{
    QStringList out;
    for (QAction* a : Menu->actions())
        out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

// Builds a pak with one file at the top level and one inside "maps", so opening it shows both a
// file and a folder at the root. It is returned by value, so each test gets a builder of its own.
PakBuilder SmallPak()
{
    PakBuilder b;
    b.Stored("readme.txt", "hello").Stored("maps/e1m1.bsp", "bsp");
    return b;
}

} // namespace

// Each slot builds its own Window fixture, so no state carries from one test to the next. Each
// slot ending in _data supplies rows to the slot of the same name, which reads them with QFETCH.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void toolButtons_data();
    void toolButtons();
    void menusAndPopups();
    void controlsAtStart();
    void aboutAndOptionsBoxes();
    void cancelledDialogsChangeNothing();
    void openShowsTopLevelAndEnablesCommands();
    void newPakEmptiesExistingFile();
    void failedOpen_data();
    void failedOpen();
    void refreshWithoutPakWritesNothing();
    void refreshSavesAndShowsTopLevel();
    void logAndNameChecks();
    void messagesPaneFollowsAndCopies();
    void busyPanel();
    void commandLineOpen();
    void helpOpensReadmeBesideProgram();
    void dialogFilters_data();
    void dialogFilters();
    void dialogsShowEachLabelOnce();
    void openListsPaksOfEveryLayout();
};

// Each row gives a tool button's object name, its tooltip, and whether it is enabled before any
// pak is open. Only Open and New start enabled.
void TestMainWindow::toolButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabledAtStart");
    QTest::newRow("open") << "OpenPackbtn" << "Open a pak file" << true;
    QTest::newRow("new") << "NewPakBtn" << "Start a new pak" << true;
    QTest::newRow("up") << "DirUpBtn" << "Up One Level" << false;
    QTest::newRow("extract files") << "ExtractFilesBtn" << "Extract the selected files" << false;
    QTest::newRow("extract dir") << "ExtractDirBtn" << "Extract the current directory" << false;
    QTest::newRow("extract all") << "ExtractAllBtn" << "Extract all files in the pak" << false;
    QTest::newRow("import files") << "ImportFilesBtn" << "Import files to the current dir" << false;
    QTest::newRow("import dir") << "ImportDirBtn" << "Import to a new directory" << false;
    QTest::newRow("import all") << "ImportAllBtn" << "Import a directory tree" << false;
    QTest::newRow("delete") << "DeleteFileBtn" << "Delete the selected files" << false;
    QTest::newRow("view") << "ViewFileBtn" << "Open the selected file" << false;
}

void TestMainWindow::toolButtons()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QFETCH(bool, enabledAtStart);
    Window w;
    // Searches only under ToolBar1, so a widget of the same name elsewhere in the window does not
    // satisfy the test.
    auto* button = w.Child<QToolBar>("ToolBar1")->findChild<QToolButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    QCOMPARE(button->size(), QSize(25, 25));
    QVERIFY(!button->icon().isNull());
    QCOMPARE(button->isEnabled(), enabledAtStart);
    // Once a pak is open, every button in the table must be enabled, including those that started
    // disabled.
    w.OpenPak(SmallPak());
    QVERIFY(button->isEnabled());
}

void TestMainWindow::menusAndPopups()
{
    Window w;
    const QList<QAction*> top = w.Main->menuBar()->actions();
    QStringList titles;
    for (QAction* a : top)
        titles << a->text();
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));

    // Finds menus by object name under the menu bar, so renaming the object fails this test even
    // if the caption stays the same.
    auto menu = [&](const char* Name) { return w.Main->menuBar()->findChild<QMenu*>(Name); };
    QCOMPARE(MenuTexts(menu("File1")),
             QStringList({"&Open", "&New pak", "Convert to...", "-", "Add to current directory", "Add to new directory",
                          "Add directory tree", "-", "&Extract", "Extract current directory", "Extract all", "-",
                          "E&xit"}));
    QCOMPARE(MenuTexts(menu("Edit1")),
             QStringList({"Refresh", "-", "Invert Selection", "Select &All", "-", "Copy full names", "-", "&Filter",
                          "Find in pak..."}));
    QCOMPARE(MenuTexts(menu("View1")), QStringList({"Tree View", "Status Bar", "Messages", "Preview", "-", "Icon", "Small icon",
                                                    "List", "Details", "-", "Sort by", "-", "&Options..."}));
    QCOMPARE(MenuTexts(w.Child<QMenu>("SortBy1")),
             QStringList({"Name", "Full name", "Size", "Type", "Packed", "Pak order", "-", "Descending"}));
    QCOMPARE(MenuTexts(menu("Help1")), QStringList({"&Contents", "&About..."}));

    // Names of the items, and which of them start disabled.
    const QStringList disabled = {"Addtopak1", "Addtonewdirectory1", "Adddirectorytree1",
                                  "Extract1",  "Extractcurrentdirectory1", "Extractall1", "Convertto1"};
    // Every File action that is not a separator and is not in the disabled list must start
    // enabled. A new File action that starts disabled therefore needs an entry in that list.
    for (QAction* a : menu("File1")->actions()) {
        if (a->isSeparator())
            continue;
        QCOMPARE(a->isEnabled(), !disabled.contains(a->objectName()));
    }
    QCOMPARE(w.Acts().Open1->text(), QString("&Open"));
    QCOMPARE(w.Acts().Exit1->text(), QString("E&xit"));
    QCOMPARE(w.Acts().SelectAll1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    QCOMPARE(w.Acts().Open1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(w.Acts().Newpak1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(w.Acts().Refresh1->shortcut(), QKeySequence(Qt::Key_F5));

    // View checks and the radio group.
    for (QAction* a : {w.Acts().TreeView2, w.Acts().StatusBar2, w.Acts().Messages1})
        QVERIFY2(a->isChecked(), qPrintable(a->objectName()));
    // List is the view style at start. Triggering Details must uncheck Icon, Small icon and List,
    // which holds only while the four actions act as one exclusive group.
    QVERIFY(w.Acts().List1->isChecked());
    w.Acts().Details1->trigger();
    QVERIFY(w.Acts().Details1->isChecked());
    for (QAction* a : {w.Acts().Icon1, w.Acts().Smallicon1, w.Acts().List1})
        QVERIFY2(!a->isChecked(), qPrintable(a->objectName()));

    QCOMPARE(MenuTexts(w.Child<QMenu>("FilePopupMenu")),
             QStringList({"Extract", "Play/View", "Rename", "Move to new directory", "Remove", "Save picture as PNG..."}));
    QCOMPARE(w.Child<QMenu>("FilePopupMenu")->defaultAction()->text(), QString("Extract"));
    QCOMPARE(w.Acts().Remove1->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(w.Acts().Rename1->shortcut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(MenuTexts(w.Child<QMenu>("DirPopupMenu")), QStringList({"Open", "Extract", "Rename", "Move to new directory"}));
    QCOMPARE(w.Child<QMenu>("DirPopupMenu")->defaultAction()->text(), QString("Open"));
    QCOMPARE(MenuTexts(w.Child<QMenu>("MultiPopupMenu1")),
             QStringList({"Extract", "Move to new directory", "Remove", "Save picture as PNG..."}));
    // A command offered in several menus is one action in each.
    const MainActions& a = w.Acts();
    // Compares QAction pointers, not texts, so each popup must hold the very actions that
    // MainActions exposes. Copies with equal captions would fail.
    QCOMPARE(w.Child<QMenu>("FilePopupMenu")->actions(),
             QList<QAction*>({a.Extract2, a.PlayView1, a.Rename1, a.Movetonewdirectory1, a.Remove1,
                              a.SavePictureAsPng1}));
    QCOMPARE(w.Child<QMenu>("DirPopupMenu")->actions(),
             QList<QAction*>({a.Open2, a.Extract2, a.Rename1, a.Movetonewdirectory1}));
    QCOMPARE(w.Child<QMenu>("MultiPopupMenu1")->actions(),
             QList<QAction*>({a.Extract2, a.Movetonewdirectory1, a.Remove1, a.SavePictureAsPng1}));
}

void TestMainWindow::controlsAtStart()
{
    Window w;
    TMainForm& m = *w.Main;
    QCOMPARE(m.windowTitle(), QString("Varnex"));
    // The window icon is the installed icon's pictures, each size its own.
    for (int size : {16, 32, 48, 256})
        QVERIFY2(m.windowIcon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    // Checking the alpha of one pixel tells a drawn picture apart from a blank pixmap that merely
    // has the right size.
    const QImage icon = m.windowIcon().pixmap(48, 48).toImage();
    QCOMPARE(icon.size(), QSize(48, 48));
    QCOMPARE(icon.pixelColor(24, 33).alpha(), 255);  // the crate's body, not a blank picture
    QCOMPARE(w.Child<TMessagesPane>("Memo1")->Text(), QString("Messages:"));
    QCOMPARE(w.Child<TMessagesPane>("Memo1")->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(w.Tree().indentation(), 19);
    QCOMPARE(w.Folders().rowCount(), 0);
    QCOMPARE(w.List().Count(), 0);
    QCOMPARE(w.List().ViewStyle(), int(TFileListView::vsList));
    QCOMPARE(w.Child<QSplitter>("Splitter1")->handleWidth(), 3);
    QCOMPARE(w.Child<QSplitter>("Splitter2")->handleWidth(), 3);

    // Reads the column headers from the list's model rather than from a particular view, so the
    // same headers serve every view style.
    QAbstractItemModel* model = w.List().Model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Files", "Full name", "Size", "Packed", "Type"}));
    // Only the first three column widths are fixed by this test. Packed and Type keep whatever
    // width the view gives them.
    QTreeView* details = w.List().DetailsView();
    QCOMPARE(details->columnWidth(0), 100);
    QCOMPARE(details->columnWidth(1), 200);
    QCOMPARE(details->columnWidth(2), 100);

    QCOMPARE(w.Child<QLabel>("StatusPanel0")->width(), 180);
    QCOMPARE(w.Child<QLabel>("StatusPanel1")->width(), 120);
    QVERIFY(w.Child<QLabel>("StatusPanel0")->text().isEmpty());
    // The busy panel exists from the start with its fixed 313 by 89 size, but it stays hidden
    // until the session signals BusyShown.
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
    QCOMPARE(w.Child<QFrame>("BusyPanel")->size(), QSize(313, 89));
    QCOMPARE(w.Child<QProgressBar>("ProgressBar1")->minimum(), 0);
    QCOMPARE(w.Child<QProgressBar>("ProgressBar1")->maximum(), 100);
    QVERIFY(!m.acceptDrops());

    // Built-in pictures 0-3, then one per known file type.
    QCOMPARE(m.SmallPictures().Count(), 14);
    QCOMPARE(m.LargePictures().Count(), 14);
    // value(0) yields an invalid QSize when an icon has no sizes, so an empty picture fails the
    // comparison instead of reading out of range.
    QCOMPARE(m.SmallPictures().Icon(2).availableSizes().value(0), QSize(16, 16));
    QCOMPARE(m.LargePictures().Icon(3).availableSizes().value(0), QSize(32, 32));
}

void TestMainWindow::aboutAndOptionsBoxes()
{
    Window w;
    // Builds the About box directly, parented to the main window, instead of opening it through
    // the Help menu.
    TAboutBox about(w.Main.get());
    QCOMPARE(about.windowTitle(), QString("About"));
    QStringList texts, hints;
    for (QLabel* l : about.findChildren<QLabel*>()) {
        texts << l->text();
        hints << l->toolTip();
    }
    QVERIFY(texts.contains("Corvane pak editor"));
    QVERIFY(hints.contains("Nice icon heh?"));
    auto buttons = about.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QString("OK"));
    QVERIFY(buttons[0]->isDefault());

    // w.Options is the fixture's options form. All three check boxes start checked.
    TOptionsForm& o = *w.Options;
    QCOMPARE(o.windowTitle(), QString("Options"));
    QStringList boxes;
    for (QCheckBox* c : o.findChildren<QCheckBox*>()) {
        boxes << c->objectName() + "|" + c->text();
        QVERIFY(c->isChecked());
    }
    // The expected list is compared in the order findChildren returns, so the order of the boxes
    // on the form matters to this check.
    QCOMPARE(boxes, QStringList({"CheckConfirmDelete|Confirm before deleting a file",
                                 "CheckConfirmOverwrite|Confirm before overwriting an extracted file",
                                 "CheckConfirmUpdate|Confirm before overwriting an imported file"}));
    // The boxes are the live options: a change counts at once.
    o.CheckConfirmOverwrite->setChecked(false);
    // Unchecking the box changes the session's option at once, with no OK step. ConfirmDelete
    // stays true, so only the option that was touched changes.
    QVERIFY(!w.Session().ConfirmOverwrite());
    QVERIFY(w.Session().ConfirmDelete());
}

void TestMainWindow::cancelledDialogsChangeNothing()
{
    Window w;
    w.OpenPak(SmallPak());
    const QList<QByteArray> before = w.Captions();
    w.Acts().Open1->trigger();     // no answer queued: Cancel
    w.Acts().Newpak1->trigger();  // Cancel
    // The prompter records each file dialog as "kind|title|filters", and a save dialog adds its
    // default extension. The first open record comes from w.OpenPak, the second from the cancelled
    // Open. The save record comes from the cancelled New pak.
    const QString open = "open|Open|Pak files(*.pak *.sin)|*.pak;*.sin|All Files(*.*)|*.*";
    QCOMPARE(w.Prompt.FileDialogs,
             QStringList({open, open,
                          "save|Filename for new pak|Pak Files(*.pak)|*.pak|All Files(*.*)|*.*"
                          "|Pak files, 64-byte records (*.pak)|*.pak|SPAK files, 128-byte records (*.sin)|*.sin|.pak"}));
    // Unchanged captions and a pak that is still open show that a cancelled dialog leaves the
    // current pak as it was.
    QCOMPARE(w.Captions(), before);
    QVERIFY(w.Main->Pak().IsOpen());
    QVERIFY(w.Acts().ExtractAllBtn->isEnabled());
    QVERIFY(w.Prompt.Errors.isEmpty());
}

void TestMainWindow::openShowsTopLevelAndEnablesCommands()
{
    Window w;
    w.OpenPak(SmallPak());
    QVERIFY(w.Prompt.Errors.isEmpty());
    // The folder model has a single top row, the root, and opening a pak makes it the tree's
    // current index.
    QCOMPARE(w.Folders().rowCount(), 1);
    QCOMPARE(w.Tree().currentIndex(), w.Root());
    QCOMPARE(w.Captions(), QList<QByteArray>({"readme.txt", "maps"}));
    // "Current dir: " with nothing after it is the status text for the root.
    QCOMPARE(w.Child<QLabel>("StatusPanel0")->text(), QString("Current dir: "));
    const MainActions& a = w.Acts();
    for (QAction* x : {a.Extract1, a.Extractall1, a.Extractcurrentdirectory1, a.Addtopak1, a.Addtonewdirectory1,
                       a.Adddirectorytree1})
        QVERIFY2(x->isEnabled(), qPrintable(x->objectName()));
    // Drops are accepted only while a pak is open. controlsAtStart checks that they start off.
    QVERIFY(w.Main->acceptDrops());
}

void TestMainWindow::newPakEmptiesExistingFile()
{
    Window w;
    const std::string path = w.Dir / "new.pak";
    // Prefills the file with 100 bytes so the test can show that New truncates it instead of
    // appending to it or keeping the old bytes.
    testutil::WriteFile(path, std::string(100, 'x'));
    w.Prompt.FileAnswers.enqueue(QString::fromStdString(path));
    w.Acts().Newpak1->trigger();
    testutil::Bytes b = testutil::ReadFile(path);
    // The whole file is 12 bytes starting with "PACK", so none of the 100 old bytes survive.
    QCOMPARE(b.size(), size_t(12));
    QCOMPARE(std::string(b.begin(), b.begin() + 4), std::string("PACK"));
    QCOMPARE(w.Folders().rowCount(), 1);
    QCOMPARE(w.Folders().rowCount(w.Root()), 0);
    QCOMPARE(w.Root().data().toString(), QString("/"));
    QCOMPARE(w.List().Count(), 0);
    // Importing is enabled as soon as the new, empty pak is open.
    QVERIFY(w.Acts().ImportFilesBtn->isEnabled());
}

void TestMainWindow::failedOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("pakOpenBefore");
    // Each kind runs twice, once with nothing open and once after a good pak. The second run shows
    // that a failed Open also closes the pak that was open before.
    for (bool before : {false, true}) {
        const char* suffix = before ? " after a good pak" : "";
        QTest::newRow(qPrintable(QString("missing") + suffix)) << "missing" << "File not found" << before;
        QTest::newRow(qPrintable(QString("not a pak") + suffix)) << "notpak" << "Invalid pak file" << before;
        // An empty expected error means any message other than the other two. failedOpen checks
        // exactly that.
        QTest::newRow(qPrintable(QString("hostile") + suffix)) << "hostile" << "" << before;
    }
}

void TestMainWindow::failedOpen()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(bool, pakOpenBefore);
    Window w;
    if (pakOpenBefore)
        w.OpenPak(SmallPak());
    const std::string bad = w.Dir / "bad.pak";
    // For "missing" no file is written, so Open is given a path that does not exist.
    if (kind == "notpak") {
        testutil::WriteFile(bad, std::string("JUNKJUNKJUNKJUNK"));
    } else if (kind == "hostile") {
        // A directory far behind the end of the file.
        testutil::Bytes b = PakBuilder().Stored("a.txt", "a").Build();
        // Writes this value little-endian at byte 4 of an otherwise valid pak, which, as the
        // comment above says, places the directory far past the end of the file.
        testutil::PutLE32(b, 4, 0x7FFFFF00);
        testutil::WriteFile(bad, b);
    }
    // The snapshot is taken before the Open, so the end of the test can prove that nothing wrote
    // to this file.
    const testutil::Bytes before = testutil::ReadFile(bad);
    w.OpenPath(bad);

    // Exactly one error box is shown, whatever the kind of failure.
    QCOMPARE(w.Prompt.Errors.size(), 1);
    if (!error.isEmpty())
        QCOMPARE(w.Prompt.Errors[0], error);
    else
        QVERIFY(w.Prompt.Errors[0] != "File not found" && w.Prompt.Errors[0] != "Invalid pak file");
    // Even when a good pak was open before, a failed Open leaves no pak, an empty tree and list,
    // and the extract and navigation commands disabled.
    QVERIFY(!w.Main->Pak().IsOpen());
    QCOMPARE(w.Folders().rowCount(), 0);
    QCOMPARE(w.List().Count(), 0);
    const MainActions& a = w.Acts();
    for (QAction* x : {a.ExtractAllBtn, a.ExtractDirBtn, a.DirUpBtn, a.ViewFileBtn, a.Extract1, a.Extractall1})
        QVERIFY2(!x->isEnabled(), qPrintable(x->objectName()));
    // Open stays enabled so another file can be chosen.
    QVERIFY(w.Acts().OpenPackbtn->isEnabled());
    QVERIFY(!w.Main->acceptDrops());

    // No command touches the file of the failed Open, even when called directly.
    w.Acts().Refresh1->trigger();
    w.Session().ExtractAll();
    w.Session().ExtractFolder(w.Main->CurrentPakDir());
    QCOMPARE(testutil::ReadFile(bad), before);
    QVERIFY(!w.Exists("a.txt"));
    QCOMPARE(w.Prompt.Errors.size(), 1);
}

void TestMainWindow::refreshWithoutPakWritesNothing()
{
    Window w;
    w.Acts().Refresh1->trigger();
    QVERIFY(w.Prompt.Errors.isEmpty());
    QCOMPARE(w.LogLines(), QStringList());
    // An empty temporary directory shows that Refresh with no pak open creates no file at all.
    QVERIFY(std::filesystem::is_empty(w.Dir.Path()));
}

void TestMainWindow::refreshSavesAndShowsTopLevel()
{
    Window w;
    w.OpenPak(SmallPak());
    // Moves to the root's first child, the "maps" folder, so the list shows only e1m1.bsp before
    // the refresh.
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    QCOMPARE(w.Captions(), QList<QByteArray>({"e1m1.bsp"}));
    const testutil::Bytes before = testutil::ReadFile(w.PakPath());
    w.Acts().Refresh1->trigger();
    // Refresh both saves the pak, as the log line shows, and returns to the root. Byte-identical
    // contents show that saving an unchanged pak writes the same file again.
    QVERIFY(w.LogLines().contains(QString::fromStdString("Saving pack to " + w.PakPath())));
    QCOMPARE(w.Tree().currentIndex(), w.Root());
    QCOMPARE(w.Captions(), QList<QByteArray>({"readme.txt", "maps"}));
    QCOMPARE(testutil::ReadFile(w.PakPath()), before);
}

void TestMainWindow::logAndNameChecks()
{
    Window w;
    w.Session().LogMessage("one");
    // While MessagesEnabled is false a line is dropped, not held back, so "two" never appears.
    w.Session().MessagesEnabled = false;
    w.Session().LogMessage("two");
    w.Session().MessagesEnabled = true;
    // Triggering Messages1 hides the pane, yet lines logged afterwards still reach it.
    w.Acts().Messages1->trigger();  // hidden, still logged
    w.Session().LogMessage("three");
    QCOMPARE(w.LogLines(), QStringList({"one", "three"}));
    // Inside a long run the lines reach the pane, in order, whenever the run
    // lets the window paint and at its end.
    {
        // LongRun is scoped to this block. "four" must appear after processEvents, while "five"
        // and "six" are only checked after the closing brace, where the run ends.
        LongRun run(w.Session());
        w.Session().LogMessage("four");
        QCoreApplication::processEvents();
        QCOMPARE(w.LogLines(), QStringList({"one", "three", "four"}));
        w.Session().LogMessage("five");
        w.Session().LogMessage("six");
    }
    QCOMPARE(w.LogLines(), QStringList({"one", "three", "four", "five", "six"}));

    // "/" is refused in both kinds of name, while a backslash passes in a file name. Empty and "."
    // names get an explaining suffix. Each refusal adds one error, in call order.
    QVERIFY(!w.Session().CheckDirName("a/b"));
    QVERIFY(!w.Session().CheckDirName(""));
    QVERIFY(w.Session().CheckFileName("a\\b"));
    QVERIFY(!w.Session().CheckFileName("x/y"));
    QVERIFY(!w.Session().CheckFileName("."));
    QCOMPARE(w.Prompt.Errors, QStringList({"a/b is not a valid directory name",
                                           "\"\" is not a valid directory name: the name is empty",
                                           "x/y is not a valid file name",
                                           "\".\" is not a valid file name: the name has an empty or \".\" level"}));
}

void TestMainWindow::messagesPaneFollowsAndCopies()
{
    Window w;
    w.OpenPak(testutil::PakBuilder().Stored("a.wal", "1").Stored("b.wal", "2"));
    // The window is actually shown so that the viewport and visual rects have real geometry to
    // check.
    w.Main->resize(700, 500);
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    TMessagesPane& pane = *w.Child<TMessagesPane>("Memo1");
    // The viewport rectangle is taken before logging, so this test assumes logging does not resize
    // the pane.
    const QRect shown = pane.viewport()->rect();

    // Lines of a long run arrive in batches; the last one is in view after each.
    const QString wide = "Adding file " + QString(300, 'w') + " as the longest line";
    {
        LongRun run(w.Session());
        for (int i = 0; i < 500; ++i)
            w.Session().LogMessage(i == 250 ? wide.toStdString() : "line " + std::to_string(i));
        // processEvents in the middle of the run delivers one batch. The line logged after it must
        // still arrive when the run ends and its events are processed.
        QCoreApplication::processEvents();
        w.Session().LogMessage("last of the run");
    }
    QCoreApplication::processEvents();
    // The last row must be "last of the run" and lie fully inside the viewport from top to bottom.
    const QModelIndex last = pane.model()->index(pane.Count() - 1, 0);
    QCOMPARE(last.data().toString(), QString("last of the run"));
    const QRect lastRow = pane.visualRect(last);
    QVERIFY2(lastRow.top() >= shown.top() && lastRow.bottom() <= shown.bottom(),
             qPrintable(QString("row %1-%2, pane %3").arg(lastRow.top()).arg(lastRow.bottom()).arg(shown.height())));
    // Every row is as wide as the widest line, so the pane scrolls to its end.
    QVERIFY(pane.visualRect(last).width() >= pane.fontMetrics().horizontalAdvance(wide));
    // A horizontal scroll maximum above zero shows the pane can scroll sideways to the end of the
    // wide line.
    QVERIFY(pane.horizontalScrollBar()->maximum() > 0);

    // Ctrl+C copies the selected lines in log order; Ctrl+A in the pane
    // selects its lines and leaves the file list alone.
    pane.setFocus();
    pane.selectionModel()->select(pane.model()->index(3, 0), QItemSelectionModel::Select);
    pane.selectionModel()->select(pane.model()->index(1, 0), QItemSelectionModel::Select);
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    const auto line = [&](int Row) { return pane.model()->index(Row, 0).data().toString(); };
    QCOMPARE(QApplication::clipboard()->text(), line(1) + "\n" + line(3));
    // With the pane focused, Ctrl+A selects every pane row and selects nothing in the file list.
    QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(pane.selectionModel()->selectedRows().size(), pane.Count());
    QCOMPARE(w.List().SelectedCount(), 0);
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), pane.Text());
}

void TestMainWindow::busyPanel()
{
    Window w;
    w.Main->resize(562, 464);
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    // frameGeometry includes the window frame, and the panel is centred on that outer size with
    // integer division. For an outer 562 by 464: 281 minus 156 is 125, and 232 minus 44 is 188.
    // The fixed point is checked only when the frame adds nothing.
    const QSize outer = w.Main->frameGeometry().size();
    // The signal is emitted directly, so no real long operation runs.
    emit w.Session().BusyShown("Working", PakSession::Animation::CopyFiles);
    QVERIFY(w.Child<QFrame>("BusyPanel")->isVisible());
    QCOMPARE(w.BusyLabel()->text(), QString("Working"));
    QCOMPARE(w.Child<QFrame>("BusyPanel")->pos(), QPoint(outer.width() / 2 - 313 / 2, outer.height() / 2 - 89 / 2));
    if (outer == QSize(562, 464))
        QCOMPARE(w.Child<QFrame>("BusyPanel")->pos(), QPoint(125, 188));
    // A click on the caption line hides the panel.
    QTest::mouseClick(w.BusyLabel(), Qt::LeftButton);
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
    // Showing and then hiding through the two signals leaves the panel hidden.
    emit w.Session().BusyShown("Again", PakSession::Animation::DeleteFile);
    emit w.Session().BusyHidden();
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
}

void TestMainWindow::commandLineOpen()
{
    // "varnex PATH" goes the way of the Open command.
    Window w;
    // Writes the pak to PakPath and opens it through OpenPakFile, the path used for a file named
    // on the command line. It returns true on success. For a missing file it returns false and
    // shows one "File not found".
    SmallPak().WriteTo(w.PakPath());
    QVERIFY(w.Main->OpenPakFile(QString::fromStdString(w.PakPath())));
    QCOMPARE(w.Captions(), QList<QByteArray>({"readme.txt", "maps"}));
    QVERIFY(!w.Main->OpenPakFile(QString::fromStdString(w.Dir / "nothing.pak")));
    QCOMPARE(w.Prompt.Errors, QStringList({"File not found"}));
}

void TestMainWindow::helpOpensReadmeBesideProgram()
{
    Window w;
    // The expected result depends on whether readme.htm sits beside the test binary. If it does,
    // the launcher records the path; if not, exactly one error appears.
    const QString readme = QCoreApplication::applicationDirPath() + "/readme.htm";
    w.Acts().Readme1->trigger();
    if (QFile::exists(readme))
        QCOMPARE(w.Launch.Opened, QStringList({readme}));
    else
        QCOMPARE(w.Prompt.Errors, QStringList({"Error launching help"}));
}

void TestMainWindow::dialogFilters_data()
{
    QTest::addColumn<QString>("pipes");
    QTest::addColumn<QString>("qt");
    // Each "label|patterns" pair becomes "label (patterns)", with semicolons turned into spaces
    // and pairs joined by ";;". "*.*" becomes "*".
    QTest::newRow("open") << "Pak files(*.pak *.sin)|*.pak;*.sin|All Files(*.*)|*.*"
                          << "Pak files(*.pak *.sin) (*.pak *.sin);;All Files(*.*) (*)";
    // "*.*" must also match names without a dot.
    QTest::newRow("new") << "Pak Files(*.pak)|*.pak|All Files(*.*)|*.*"
                         << "Pak Files(*.pak) (*.pak);;All Files(*.*) (*)";
    // A label with no parentheses of its own still gets its patterns appended in parentheses.
    QTest::newRow("several patterns") << "Pictures|*.wal;*.pcx" << "Pictures (*.wal *.pcx)";
}

void TestMainWindow::dialogFilters()
{
    QFETCH(QString, pipes);
    QFETCH(QString, qt);
    QCOMPARE(QtFilterFromPipes(pipes), qt);
}

namespace {

// The filter text of the file dialog Trigger asks for, from the prompter's
// record "kind|title|filters[|ext]".
QString FiltersAsked(Window& W, QAction* Trigger, bool Save)
{
    // No answer is queued, so the dialog counts as cancelled and only its recorded description is
    // used.
    Trigger->trigger();
    QStringList parts = W.Prompt.FileDialogs.last().split('|');
    // Drops the kind and the title, and for a save dialog also the trailing extension. For
    // example, "save|T|A|*.a|.pak" splits into five parts, and mid(2, 2) keeps "A|*.a".
    parts = parts.mid(2, parts.size() - (Save ? 3 : 2));
    return parts.join('|');
}

// A Qt file dialog of our own (not the desktop's) with Filters set as the
// prompter sets them.
std::unique_ptr<QFileDialog> DialogWith(const QString& Filters)
{
    // A non-native dialog has Qt's own child widgets, so the filter combo and file list can be
    // found by object name.
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    SetPipeFilters(*dialog, Filters);
    return dialog;
}

QStringList ShownFilters(const QFileDialog& Dialog)
{
    QStringList shown;
    // If the combo is not found the loop never runs and the list stays empty, which then fails the
    // caller's comparison.
    auto* combo = Dialog.findChild<QComboBox*>("fileTypeCombo");
    for (int i = 0; combo && i < combo->count(); ++i)
        shown << combo->itemText(i);
    return shown;
}

} // namespace

void TestMainWindow::dialogsShowEachLabelOnce()
{
    Window w;
    w.OpenPak(SmallPak());
    // The combo shows each label once, even though QtFilterFromPipes appends the patterns in
    // parentheses to labels that already contain them.
    QCOMPARE(ShownFilters(*DialogWith(FiltersAsked(w, w.Acts().Open1, false))),
             QStringList({"Pak files(*.pak *.sin)", "All Files(*.*)"}));
    // New and Convert to... name each layout alike, and say which is the game's.
    const QStringList layouts = {"Pak files, 64-byte records (*.pak)", "SPAK files, 128-byte records (*.sin)"};
    QCOMPARE(ShownFilters(*DialogWith(FiltersAsked(w, w.Acts().Newpak1, true))),
             QStringList({"Pak Files(*.pak)", "All Files(*.*)"}) + layouts);
    // Convert to... offers no "All Files" entry. Its first choice is the 72-byte layout.
    QCOMPARE(ShownFilters(*DialogWith(FiltersAsked(w, w.Acts().Convertto1, true))),
             QStringList({"Pak files, 72-byte records, Corvane's own (*.pak)"}) + layouts);
    QCOMPARE(ShownFilters(*DialogWith("PNG pictures (*.png)|*.png")), QStringList({"PNG pictures (*.png)"}));
    // The choice made is known by its place, however Qt names it.
    const QString newPak = FiltersAsked(w, w.Acts().Newpak1, true);
    auto dialog = DialogWith(newPak);
    // Visits the filters out of order. PipeFilterIndex must map the name Qt reports back to its
    // place in the pipe string for every index from 0 to 3.
    for (int i : {3, 1, 2, 0}) {
        dialog->selectNameFilter(dialog->nameFilters().value(i));
        QCOMPARE(PipeFilterIndex(newPak, dialog->selectedNameFilter()), i);
    }
}

void TestMainWindow::openListsPaksOfEveryLayout()
{
    Window w;
    // Two pak extensions, another extension and a name with no dot cover every case the two
    // filters must separate.
    for (const char* name : {"a.pak", "b.sin", "c.txt", "noext"})
        testutil::WriteFile(w.Dir / name, "x");
    auto dialog = DialogWith(FiltersAsked(w, w.Acts().Open1, false));
    dialog->setDirectory(QString::fromStdString(w.Dir.Path()));
    auto listed = [&] {
        auto* view = dialog->findChild<QListView*>("listView");
        QStringList names;
        for (int i = 0; view && i < view->model()->rowCount(view->rootIndex()); ++i)
            names << view->model()->index(i, 0, view->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    // The first choice lists the paks of every layout...
    QTRY_COMPARE(listed(), QStringList({"a.pak", "b.sin"}));
    // ...and "All Files" every file, with or without a dot.
    dialog->selectNameFilter(dialog->nameFilters().value(1));
    // "All Files" became "*", so names with no dot are listed as well as the pak files.
    QTRY_VERIFY(listed().contains("noext") && listed().contains("c.txt") && listed().contains("b.sin"));
}

// QTEST_MAIN provides main() and creates the application object that the widgets need.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
