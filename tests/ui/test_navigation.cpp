// The folder tree and the file list: their contents for odd and ordinary
// directories, moving between folders, selection and the context menus.
#include "windowfixture.h"

#include <QIcon>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTreeView>

using testutil::PakBuilder;

namespace {

// readme.txt, maps/e1m1.bsp, pics/a.wal, maps/e1m2.bsp, maps/sub/x.bsp, pics/b.wal, config.cfg
PakBuilder ExamplePak()
{
    PakBuilder b;
    // readme.txt is 1536 bytes so its size column reads "1.5kb" (1536 / 1024); the other records
    // give a root with two folders, one of them nested, plus two loose files.
    b.Stored("readme.txt", std::string(1536, 'r'))
        .Stored("maps/e1m1.bsp", "1")
        .Stored("pics/a.wal", "a")
        .Stored("maps/e1m2.bsp", "2")
        .Stored("maps/sub/x.bsp", "x")
        .Stored("pics/b.wal", "b")
        .Stored("config.cfg", "c");
    return b;
}

// "a(b,c(d))" for a node a with children b and c, c with child d.
QString Shape(const QModelIndex& Node)
{
    // Builds the string recursively from column 0 only; a node without children adds no
    // parentheses, so a pak with no folders gives just "/".
    const QAbstractItemModel* m = Node.model();
    QString s = Node.data().toString();
    if (m->rowCount(Node)) {
        QStringList kids;
        for (int i = 0; i < m->rowCount(Node); ++i)
            kids << Shape(m->index(i, 0, Node));
        s += "(" + kids.join(',') + ")";
    }
    return s;
}

} // namespace

// Each private slot runs as its own test case in declaration order, and a slot ending in _data
// supplies the rows that the slot of the same name without the suffix runs once per row.
class TestNavigation : public QObject {
    Q_OBJECT
private slots:
    void exampleTreeAndList();
    void oddDirectories_data();
    void oddDirectories();
    void packedColumn();
    void namesStayBytes();
    void movingBetweenFolders();
    void doubleClickOnFileExtractsFirstSelected();
    void viewButtonFollowsSelection();
    void contextMenuChoice();
    void rightClickKeepsSelection_data();
    void rightClickKeepsSelection();
    void selectAllAndInvert();
    void viewStylesShareOneSelection();
    void playViewGoesToPlayerOrLauncher();
};

void TestNavigation::exampleTreeAndList()
{
    Window w;
    w.OpenPak(ExamplePak());
    // The tree holds folders only, in the order each first appears in the records, so "maps"
    // precedes "pics" and "sub" sits under "maps".
    const QModelIndex root = w.Root();
    QCOMPARE(Shape(root), QString("/(maps(sub),pics)"));
    QCOMPARE(w.Tree().currentIndex(), root);
    QVERIFY(!w.Tree().isExpanded(root));
    QVERIFY(!w.Tree().isExpanded(w.Child(root, 0)));
    // The root keeps the same image whether selected or not, while a folder below it switches to a
    // different selected image.
    QCOMPARE(root.data(ImageIndexRole).toInt(), 2);
    QCOMPARE(root.data(SelectedImageIndexRole).toInt(), 2);
    QCOMPARE(w.Child(root, 0).data(ImageIndexRole).toInt(), 2);
    QCOMPARE(w.Child(root, 0).data(SelectedImageIndexRole).toInt(), 3);

    // The list mixes files and folders at the current level in the order the records first reach
    // them, not sorted by kind or name.
    QCOMPARE(w.Captions(), QList<QByteArray>({"readme.txt", "maps", "pics", "config.cfg"}));
    const int images[] = {10, 2, 2, 0};
    for (int r = 0; r < 4; ++r)
        QCOMPARE(w.List().ImageIndex(r), images[r]);
    QCOMPARE(w.List().SubItem(0, 1), QByteArray("readme.txt"));
    QCOMPARE(w.List().SubItem(0, 2), QByteArray("1.5kb"));
    // A stored entry always reports 0% in the packed column.
    QCOMPARE(w.List().SubItem(0, 3), QByteArray("0%"));
    QCOMPARE(w.List().Proxy()->index(0, 2).data().toString(), QString("1.5kb"));
    // Folder rows leave the path, size and packed columns empty.
    for (int c = 1; c <= 3; ++c)
        QVERIFY(w.List().Proxy()->index(1, c).data().toString().isEmpty());
    // At the root the current directory is the empty byte string, so the status text ends after
    // the colon.
    QCOMPARE(w.Child<QLabel>("StatusPanel0")->text(), QString("Current dir: "));
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());

    // Changing the tree's current index alone refills the list, with column 1 holding the full
    // path inside the pak.
    w.Tree().setCurrentIndex(w.Child(root, 0));
    QCOMPARE(w.Captions(), QList<QByteArray>({"e1m1.bsp", "e1m2.bsp", "sub"}));
    QCOMPARE(w.List().SubItem(1, 1), QByteArray("maps/e1m2.bsp"));
    QCOMPARE(w.List().ImageIndex(0), 7);
}

void TestNavigation::oddDirectories_data()
{
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("topLevel");
    // Folder order follows the first record that names each folder, so "b" stays before "a"
    // although "b/3" comes last.
    QTest::newRow("first record order") << QStringList{"b/1", "a/2", "b/3"} << "/(b,a)" << QStringList{"b", "a"};
    // Names are compared by exact bytes, so two folders differing only in case both appear.
    QTest::newRow("letter case") << QStringList{"Maps/a", "maps/b"} << "/(Maps,maps)" << QStringList{"Maps", "maps"};
    // A file and a folder of the same name are both listed at the top, yet the tree keeps one
    // folder node.
    QTest::newRow("file named like a folder") << QStringList{"maps", "maps/x"} << "/(maps)"
                                              << QStringList{"maps", "maps"};
    // A leading slash keeps "/x" as a top-level file, and empty segments in "a/" and "a//b" add no
    // folder below "a".
    QTest::newRow("slashes") << QStringList{"/x", "a/", "a//b"} << "/(a)" << QStringList{"/x", "a"};
    QTest::newRow("no folders") << QStringList{"z", "y.wal", "x"} << "/" << QStringList{"z", "y.wal", "x"};
    QTest::newRow("empty pak") << QStringList{} << "/" << QStringList{};
}

void TestNavigation::oddDirectories()
{
    QFETCH(QStringList, records);
    QFETCH(QString, tree);
    QFETCH(QStringList, topLevel);
    PakBuilder b;
    // Every record gets the same content; only the names shape the tree and the list.
    for (const QString& r : records)
        b.Stored(r.toStdString(), "d");
    Window w;
    w.OpenPak(b);
    QCOMPARE(Shape(w.Root()), tree);
    QStringList captions;
    for (const QByteArray& c : w.Captions())
        captions << QString::fromUtf8(c);
    QCOMPARE(captions, topLevel);
}

void TestNavigation::packedColumn()
{
    // Packed entries need no valid stream to be listed.
    PakBuilder b;
    // The packed column is one minus the fourth value over the third: 40 of 100 gives 60%, 1 of 8
    // gives 87.5% shown as "88%", 3 of 8 gives 62.5% shown as "62%", so halves round to even; 110
    // of 100 gives a negative percentage, and a final value of 0 gives 0% regardless of sizes.
    b.Raw({"p40.bin", 12, 100, 40, 1}).Raw({"p1.bin", 12, 8, 1, 1}).Raw({"p3.bin", 12, 8, 3, 1})
        .Raw({"over.bin", 12, 100, 110, 1}).Raw({"stored.bin", 12, 100, 40, 0});
    Window w;
    w.OpenPak(b);
    QList<QByteArray> packed;
    for (int r = 0; r < w.List().Count(); ++r)
        packed << w.List().SubItem(r, 3);
    QCOMPARE(packed, QList<QByteArray>({"60%", "88%", "62%", "-10%", "0%"}));
}

void TestNavigation::namesStayBytes()
{
    // Two folder names that are not valid text and look alike once decoded.
    PakBuilder b;
    b.Stored("x\xe9/a.txt", "first").Stored("x\xe8/b.txt", "second").Stored("f\xff.txt", "raw");
    Window w;
    w.OpenPak(b);
    QCOMPARE(w.Captions(), QList<QByteArray>({"x\xe9", "x\xe8", "f\xff.txt"}));
    // The display text of the two folders is equal, so only the byte captions can tell them apart.
    QCOMPARE(w.List().Proxy()->index(0, 0).data().toString(), w.List().Proxy()->index(1, 0).data().toString());

    w.Select({"x\xe8"});
    // Entering the folder must follow the selected row's bytes; going by display text could land
    // in the other folder.
    emit w.List().ItemDoubleClicked();
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("x\xe8/"));
    QCOMPARE(w.Captions(), QList<QByteArray>({"b.txt"}));
    QCOMPARE(w.List().SubItem(0, 1), QByteArray("x\xe8/b.txt"));

    w.Acts().DirUpBtn->trigger();
    w.Select({"f\xff.txt"});
    emit w.List().ItemDoubleClicked();
    // The extracted file is written under the entry's exact byte name inside the window's folder.
    QCOMPARE(testutil::ReadFile(w.Dir / "f\xff.txt"), testutil::B("raw"));
}

void TestNavigation::movingBetweenFolders()
{
    Window w;
    w.OpenPak(ExamplePak());
    w.Acts().DirUpBtn->trigger();  // at the top: nothing
    QCOMPARE(w.Tree().currentIndex(), w.Root());

    w.Select({"maps"});
    // The folder menu's Open enters the selected folder and updates the status panel with a
    // trailing slash.
    w.Acts().Open2->trigger();  // "Open" of the folder menu
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/"));
    QCOMPARE(w.Child<QLabel>("StatusPanel0")->text(), QString("Current dir: maps/"));
    w.Select({"sub"});
    // On a folder item, Extract navigates into it instead of writing anything.
    w.Acts().Extract1->trigger();  // File "&Extract" opens a folder item
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/sub/"));
    QCOMPARE(w.Child<QLabel>("StatusPanel0")->text(), QString("Current dir: maps/sub/"));
    QCOMPARE(w.Captions(), QList<QByteArray>({"x.bsp"}));

    // Each DirUp strips one trailing path level, ending at the empty root path.
    w.Acts().DirUpBtn->trigger();
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/"));
    QCOMPARE(w.Captions(), QList<QByteArray>({"e1m1.bsp", "e1m2.bsp", "sub"}));
    w.Acts().DirUpBtn->trigger();
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());

    // A folder whose name first matches a file: the list stays empty.
    PakBuilder odd;
    // The file "maps" is recorded before the folder "maps/x", so the folder's lookup finds the
    // file first.
    odd.Stored("maps", "f").Stored("maps/x", "g");
    Window v;
    v.OpenPak(odd);
    v.Tree().setCurrentIndex(v.Child(v.Root(), 0));
    QCOMPARE(v.List().Count(), 0);
    QVERIFY(v.LogLines().contains("Error: Empty dir"));
}

void TestNavigation::doubleClickOnFileExtractsFirstSelected()
{
    Window w;
    w.OpenPak(ExamplePak());
    // Only readme.txt, the first selected row, is extracted on a double-click; config.cfg is not.
    w.Select({"readme.txt", "config.cfg"});
    emit w.List().ItemDoubleClicked();
    QVERIFY(w.Exists("readme.txt"));
    QVERIFY(!w.Exists("config.cfg"));
    // Nothing selected: nothing happens.
    w.List().Selection()->clearSelection();
    // With an empty selection the double-click extracts nothing.
    emit w.List().ItemDoubleClicked();
    QVERIFY(!w.Exists("config.cfg"));
}

void TestNavigation::viewButtonFollowsSelection()
{
    Window w;
    w.OpenPak(ExamplePak());
    QAction* view = w.Acts().ViewFileBtn;
    w.Select({"maps"});
    QVERIFY(!view->isEnabled());
    w.Select({"readme.txt"});
    QVERIFY(view->isEnabled());
    // "pics" comes before "config.cfg" in row order, so the folder decides and the button stays
    // disabled.
    w.Select({"pics", "config.cfg"});  // the first selected item counts
    QVERIFY(!view->isEnabled());
    w.List().Selection()->clearSelection();
    QVERIFY(!view->isEnabled());  // no selection keeps the state
}

void TestNavigation::contextMenuChoice()
{
    Window w;
    w.OpenPak(ExamplePak());
    w.List().Selection()->clearSelection();
    // No selection gives no menu; one file, one folder and several items each map to their own
    // menu.
    QCOMPARE(w.Main->ChoosePopupMenu(), nullptr);
    w.Select({"readme.txt"});
    QCOMPARE(w.Main->ChoosePopupMenu(), w.Child<QMenu>("FilePopupMenu"));
    w.Select({"maps"});
    QCOMPARE(w.Main->ChoosePopupMenu(), w.Child<QMenu>("DirPopupMenu"));
    w.Select({"maps", "pics"});
    QCOMPARE(w.Main->ChoosePopupMenu(), w.Child<QMenu>("MultiPopupMenu1"));

    // Only the right button opens a menu.
    QTest::mouseClick(w.List().ActiveView()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!w.Child<QMenu>("MultiPopupMenu1")->isVisible());
    w.Select({"maps", "pics"});
    // Emitting the signal directly opens the menu for the current selection without moving the
    // mouse.
    emit w.List().RightButtonPressed(QPoint(10, 10));
    QVERIFY(w.Child<QMenu>("MultiPopupMenu1")->isVisible());
    // Closed so that a visible menu does not carry into later checks.
    w.Child<QMenu>("MultiPopupMenu1")->close();
}

// A real right click on an item: the selection stays as it was, and the menu
// follows it, in the list and in the details view.
void TestNavigation::rightClickKeepsSelection_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("clicked");  // empty: below the last item
    QTest::addColumn<QString>("menu");     // empty: none opens
    // Each case runs in both the list style and the details style, with the style name prefixed to
    // the row tag.
    for (int style : {int(TFileListView::vsList), int(TFileListView::vsReport)}) {
        const QByteArray tag = style == TFileListView::vsList ? "list: " : "details: ";
        // A right click on an unselected item neither selects it nor opens a menu when nothing was
        // selected.
        QTest::newRow(tag + "nothing selected") << style << QStringList() << "readme.txt" << "";
        QTest::newRow(tag + "two selected, click on a third")
            << style << QStringList{"maps", "pics"} << "readme.txt" << "MultiPopupMenu1";
        QTest::newRow(tag + "folder selected, click on a file")
            << style << QStringList{"maps"} << "config.cfg" << "DirPopupMenu";
        QTest::newRow(tag + "file selected, click on a folder")
            << style << QStringList{"readme.txt"} << "pics" << "FilePopupMenu";
        // A click below every item keeps the selection, and the menu is still chosen from that
        // selection.
        QTest::newRow(tag + "file selected, click on no item")
            << style << QStringList{"config.cfg"} << "" << "FilePopupMenu";
    }
}

void TestNavigation::rightClickKeepsSelection()
{
    QFETCH(int, style);
    QFETCH(QStringList, selected);
    QFETCH(QString, clicked);
    QFETCH(QString, menu);
    Window w;
    w.Main->show();
    // The window must be exposed so that visualRect and the simulated click land at real
    // positions.
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    w.OpenPak(ExamplePak());
    w.Main->SetViewStyle(style);
    w.List().Selection()->clearSelection();
    for (const QString& c : selected)
        w.List().SetSelected(w.Row(c.toUtf8()), true);
    const QList<int> before = w.List().SelectedRows();

    QAbstractItemView* view = w.List().ActiveView();
    // The empty-space point is 2 pixels right of the last item's left edge and 8 below its bottom.
    const QRect last = view->visualRect(w.List().Proxy()->index(w.List().Count() - 1, 0));
    const QPoint at = clicked.isEmpty() ? QPoint(last.left() + 2, last.bottom() + 8)
                                        : view->visualRect(w.List().Proxy()->index(w.Row(clicked.toUtf8()), 0)).center();
    // Guards the setup: a point that missed its item, or hit one when none was meant, would make
    // the later checks meaningless.
    QVERIFY(clicked.isEmpty() ? !view->indexAt(at).isValid() : view->indexAt(at).isValid());
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);

    QCOMPARE(w.List().SelectedRows(), before);
    for (QMenu* m : {w.Child<QMenu>("FilePopupMenu"), w.Child<QMenu>("DirPopupMenu"), w.Child<QMenu>("MultiPopupMenu1")}) {
        // Exactly the named menu is visible; an empty name matches none of the three, so all must
        // be hidden.
        QCOMPARE(m->isVisible(), m->objectName() == menu);
        m->close();
    }
}

void TestNavigation::selectAllAndInvert()
{
    Window w;
    // Triggered before any pak is opened, on an empty list.
    w.Acts().SelectAll1->trigger();  // empty list: only the focus moves
    w.Acts().InvertSelection1->trigger();
    w.OpenPak(ExamplePak());
    // "maps" is row 1 and "config.cfg" row 3, so inverting selects rows 0 and 2, and inverting
    // again restores 1 and 3.
    w.Select({"maps", "config.cfg"});
    w.Acts().InvertSelection1->trigger();
    QCOMPARE(w.List().SelectedRows(), QList<int>({0, 2}));
    w.Acts().InvertSelection1->trigger();
    QCOMPARE(w.List().SelectedRows(), QList<int>({1, 3}));
    w.Acts().SelectAll1->trigger();
    QCOMPARE(w.List().SelectedRows(), QList<int>({0, 1, 2, 3}));
}

void TestNavigation::viewStylesShareOneSelection()
{
    Window w;
    w.OpenPak(ExamplePak());
    w.Select({"pics"});
    // Ordered so that the array index equals the style number ViewStyle reports.
    QAction* const items[] = {w.Acts().Icon1, w.Acts().Smallicon1, w.Acts().List1, w.Acts().Details1};
    for (int style = 0; style < 4; ++style) {
        items[style]->trigger();
        QCOMPARE(w.Main->ViewStyle(), style);
        QAbstractItemView* shown = w.List().ActiveView();
        // Every style's view shares one selection model, so "pics" at row 2 stays selected across
        // switches.
        QCOMPARE(shown->selectionModel(), w.List().Selection());
        QVERIFY(shown->selectionModel()->isSelected(w.List().Proxy()->index(2, 0)));
    }
    // The loop ends on Details1, leaving the details view active.
    QCOMPARE(w.List().ActiveView(), static_cast<QAbstractItemView*>(w.List().DetailsView()));
    w.Acts().Icon1->trigger();
    QCOMPARE(w.List().IconView()->viewMode(), QListView::IconMode);
    QCOMPARE(w.List().IconView()->iconSize(), QSize(32, 32));
}

void TestNavigation::playViewGoesToPlayerOrLauncher()
{
    PakBuilder b;
    b.Stored("s.wav", "RIFFdata").Stored("n.txt", "note");
    Window w;
    w.OpenPak(b);
    w.Select({"s.wav"});
    // A .wav entry goes to the player with its raw bytes and leaves the launcher untouched.
    w.Acts().PlayView1->trigger();
    QCOMPARE(w.Player.Played, QList<QByteArray>({"RIFFdata"}));
    QVERIFY(w.Launch.Opened.isEmpty());
    w.Select({"n.txt"});
    w.Acts().ViewFileBtn->trigger();
    QCOMPARE(w.Launch.Opened.size(), 1);
    // Other files are written to a temporary file named with the "vnxt_" prefix and the entry
    // name, then handed to the launcher once, with a single information prompt.
    QVERIFY(w.Launch.Opened[0].endsWith("vnxt_n.txt"));
    QCOMPARE(w.Prompt.Informations,
             QStringList({"Click to delete the temporaly file when you have finished viewing it."}));
}

QTEST_MAIN(TestNavigation)
#include "test_navigation.moc"
