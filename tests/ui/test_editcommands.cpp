// Deleting, renaming and moving from the window: the delete walk with its
// questions, the rename boxes, drags between the tree and the list through
// the views' drop events, and "Move to new directory". Each case compares
// the pak file with one built byte by byte.
#include "windowfixture.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using testutil::Bytes;
using testutil::PakBuilder;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// maps/sub beside maps/subway and maps/sub.txt: a folder whose name begins
// its siblings'.
const Entries kBase = {
    {"readme.txt", "hello"},   {"maps/e1m1.bsp", "bsp one"}, {"maps/e1m2.bsp", "bsp two"},
    {"maps/sub/x.wal", "xx"},  {"maps/sub/deep/z.wal", "z"}, {"maps/subway/y.wal", "yyy"},
    {"maps/subway/x.wal", "other x"},
    {"maps/sub.txt", "txt"},   {"pics/a.pcx", "pcx"},
};

// Adds each pair with Stored, in the order given, and returns the builder's bytes: the reference
// each case compares the saved pak file with, so a test sees names, data and directory order at
// once.
Bytes Build(const Entries& E)
{
    PakBuilder b;
    for (const auto& [name, data] : E)
        b.Stored(name, data);
    return b.Build();
}

// kBase with some names changed and some entries gone; order and data kept.
Bytes Expected(const std::map<std::string, std::string>& Renamed, const std::set<std::string>& Gone = {})
{
    // Walks kBase in its own order, so an entry that was moved keeps its slot. Renaming
    // "maps/e1m1.bsp" to "pics/e1m1.bsp" gives a directory that still has it second, not at the
    // end.
    Entries e;
    for (const auto& [name, data] : kBase) {
        // Gone is checked before Renamed, so a name in both sets is simply left out.
        if (Gone.count(name))
            continue;
        auto it = Renamed.find(name);
        // The data always comes from kBase; only the name can change.
        e.emplace_back(it == Renamed.end() ? name : it->second, data);
    }
    return Build(e);
}

// A Window opened on a pak of kBase, given a fixed size and shown, so the views have laid out
// items whose visualRect DragDrop can aim at. Every case builds a fresh one, so no change carries
// over between cases.
struct EditWindow : Window {
    EditWindow()
    {
        PakBuilder b;
        for (const auto& [name, data] : kBase)
            b.Stored(name, data);
        OpenPak(b);
        Main->resize(900, 600);
        Main->show();
    }
    // Reads the pak file from disk, so a comparison sees only what was written, not what the
    // window holds in memory.
    Bytes PakBytes() const { return testutil::ReadFile(PakPath()); }

    // The folder node at Path ("maps/sub/"); "/" for the top level.
    QModelIndex Node(const QByteArray& Path) const
    {
        // Starts at the top node. "maps/sub/" splits into "maps", "sub" and "", and "/" or "" give
        // only empty levels, so both of those return Root().
        QModelIndex n = Root();
        for (const QByteArray& level : Path.split('/')) {
            // Skips the empty levels that a trailing or lone "/" produces.
            if (level.isEmpty())
                continue;
            QModelIndex found;
            // Expands each level on the way down, so the path to the node is left open in the
            // tree.
            Tree().expand(n);
            // When no child has the name, found stays invalid and so does the result. DragOnto
            // then reports the target as missing.
            for (int i = 0; i < Folders().rowCount(n); ++i)
                if (Folders().NodeName(Child(n, i)) == level)
                    found = Child(n, i);
            n = found;
        }
        return n;
    }
    // Selecting the node in the tree is what makes the list show that folder.
    void Show(const QByteArray& Path) { Tree().setCurrentIndex(Node(Path)); }
    // The folder the window shows; the top level reads as an empty array, which the tests use to
    // see that the tree was rebuilt.
    QByteArray Current() const { return Main->CurrentPakDir(); }
    // The list's proxy index in column 0 for the row with this caption.
    QModelIndex Item(const QByteArray& Caption) const { return List().Proxy()->index(Row(Caption), 0); }
    // One proxy index per selected row, in column 0 and in the order SelectedRows gives.
    QModelIndexList SelectedItems() const
    {
        QModelIndexList out;
        for (int r : List().SelectedRows())
            out << List().Proxy()->index(r, 0);
        return out;
    }
};

// A drag of Items from Source ending on the item Target of the view To (or on
// its empty space when Target is invalid): the view's own enter, move and
// drop events. True when the drop was taken.
bool DragDrop(QAbstractItemView& Source, const QModelIndexList& Items, QAbstractItemView& To,
              const QModelIndex& Target)
{
    // The drag's data comes from the source view's own model, as a real drag would get it; no data
    // means no drag at all.
    std::unique_ptr<QMimeData> mime(Source.model()->mimeData(Items));
    if (!mime)
        return false;
    // Runs pending events first, so the geometry read next reflects the changes made just before.
    QTest::qWait(0);
    // On an item, the drop point is the centre of its rectangle. Otherwise it is 3 pixels in from
    // the viewport's bottom-right corner, which is taken to be empty space.
    const QPoint at = Target.isValid() ? To.visualRect(Target).center()
                                       : QPoint(To.viewport()->width() - 3, To.viewport()->height() - 3);
    // If an item covers that corner, the drop would land on it instead of on empty space; the
    // warning makes such a case visible in the log.
    if (!Target.isValid() && To.indexAt(at).isValid())
        qWarning("no empty space at the drop point");
    // Events go to the viewport, where item views receive drag and drop.
    QWidget* port = To.viewport();
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &enter);
    // The view decides in its move event whether the drop is allowed here. A refused move ends the
    // drag without a drop, as a real drag would end.
    QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &move);
    if (!move.isAccepted())
        return false;
    // The result is whether the view accepted the drop, not whether anything in the pak changed.
    QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &drop);
    return drop.isAccepted();
}

} // namespace

// Each slot builds its own EditWindow or Window, so cases share no state. Prompt answers are
// queued before the command runs, and the questions and errors it raised are read afterwards.
class TestEditCommands : public QObject {
    Q_OBJECT
private slots:
    void deleteWalk_data();
    void deleteWalk();
    void deleteStopsAtEsc();
    void deleteMovesTheProgressBar();
    void rename_data();
    void rename();
    void moveDrags_data();
    void moveDrags();
    void foldersAreNotMovedIntoThemselves_data();
    void foldersAreNotMovedIntoThemselves();
    void dropsThatMoveNothing();
    void everyListStyleDrags();
    void rootNodeIsNotMoved();
    void moveToNewDirectory();
    void copyFullNames();
};

// Each row selects items in "maps/", runs the delete one way and states the questions asked, the
// folder lines logged and the entries gone.
void TestEditCommands::deleteWalk_data()
{
    QTest::addColumn<QString>("command");  // "button", "menu" (Remove) or "key"
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("questions");
    // Folders in the selection are not deleted; each one adds a "Directory's not supported yet."
    // line to the log.
    QTest::addColumn<int>("folderLines");
    QTest::addColumn<QStringList>("gone");

    const QStringList three = {"e1m1.bsp", "e1m2.bsp", "sub.txt"};
    // Yes and then No: the first file goes, and the No ends the walk, so sub.txt is never asked
    // about.
    QTest::newRow("No on the second question") << "button" << true << QList<bool>{true, false} << three
        << QStringList{"Are you sure you want to delete maps/e1m1.bsp?", "Are you sure you want to delete maps/e1m2.bsp?"}
        << 0 << QStringList{"maps/e1m1.bsp"};
    // With no answers queued, the data still expects every file gone after its own question.
    QTest::newRow("every question Yes") << "menu" << true << QList<bool>{} << three
        << QStringList{"Are you sure you want to delete maps/e1m1.bsp?", "Are you sure you want to delete maps/e1m2.bsp?",
                       "Are you sure you want to delete maps/sub.txt?"}
        << 0 << QStringList{"maps/e1m1.bsp", "maps/e1m2.bsp", "maps/sub.txt"};
    // With confirmation off, nothing is asked and every selected file goes.
    QTest::newRow("option off, Delete key") << "key" << false << QList<bool>{} << three << QStringList{} << 0
        << QStringList{"maps/e1m1.bsp", "maps/e1m2.bsp", "maps/sub.txt"};
    // Only folders: two log lines, no question, nothing removed, yet the busy panel still shows
    // once and the tree is rebuilt.
    QTest::newRow("folders only") << "menu" << true << QList<bool>{} << QStringList{"sub", "subway"}
        << QStringList{} << 2 << QStringList{};
    // The No on e1m2.bsp ends the walk before any folder is reached, so no folder line is logged,
    // although "sub" was listed first. The walk's order is not the order in which the items were
    // selected.
    QTest::newRow("mixed, No on the first") << "menu" << true << QList<bool>{false}
        << QStringList{"sub", "e1m2.bsp", "subway", "sub.txt"}
        << QStringList{"Are you sure you want to delete maps/e1m2.bsp?"} << 0 << QStringList{};
    // The same selection without confirmation reaches both folders (two lines) and removes both
    // files.
    QTest::newRow("mixed") << "button" << false << QList<bool>{} << QStringList{"sub", "e1m2.bsp", "subway", "sub.txt"}
        << QStringList{} << 2 << QStringList{"maps/e1m2.bsp", "maps/sub.txt"};
}

void TestEditCommands::deleteWalk()
{
    QFETCH(QString, command);
    QFETCH(bool, confirm);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, questions);
    QFETCH(int, folderLines);
    QFETCH(QStringList, gone);

    EditWindow w;
    // The setting is changed through the session's store before the command, so the walk reads it.
    w.Session().Store().Edit([&](Settings& S) { S.ConfirmDelete = confirm; });
    // Answers are consumed in order, one per question.
    for (bool a : answers)
        w.Prompt.YesNoAnswers.enqueue(a);
    w.Show("maps/");
    // Clears the selection first, so that only the listed captions are selected.
    w.List().Selection()->clearSelection();
    for (const QString& c : selected)
        w.List().SetSelected(w.Row(c.toUtf8()), true);
    // Records every caption and animation of the busy panel, and how often it hides, so each
    // command can be checked to show it exactly once.
    QStringList shown;
    int hidden = 0;
    QObject::connect(&w.Session(), &PakSession::BusyShown, &w.Session(),
                     [&](const QString& Caption, PakSession::Animation Anim) {
                         shown << Caption + (Anim == PakSession::Animation::DeleteFile ? "|delete" : "|copy");
                     });
    QObject::connect(&w.Session(), &PakSession::BusyHidden, &w.Session(), [&] { ++hidden; });

    // The Delete key goes straight to the active list view, as a key press there would.
    if (command == "key") {
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(w.List().ActiveView(), &del);
    } else {
        (command == "button" ? w.Acts().DeleteFileBtn : w.Acts().Remove1)->trigger();
    }

    QCOMPARE(w.Prompt.Questions, questions);
    QCOMPARE(w.LogLines().count("Directory's not supported yet."), folderLines);
    // One panel per command, with the delete animation, however many files and folders are
    // selected.
    QCOMPARE(shown, QStringList{"Deleting files, this can take a long time...|delete"});
    QCOMPARE(hidden, 1);
    std::set<std::string> g;
    for (const QString& n : gone)
        g.insert(n.toStdString());
    // Folders are never in gone, so the bytes show that no folder's entries were touched.
    QCOMPARE(w.PakBytes(), Expected({}, g));
    QVERIFY(w.Prompt.Errors.isEmpty());
    // The tree is rebuilt: the view is back at the top level.
    QCOMPARE(w.Current(), QByteArray());
    QVERIFY(w.Row("readme.txt") >= 0);
}

// Esc is posted before the command runs, so it arrives while the walk is asking its first
// question.
void TestEditCommands::deleteStopsAtEsc()
{
    EditWindow w;
    w.Show("maps/");
    w.Select({"e1m1.bsp", "e1m2.bsp", "sub.txt"});
    // Esc pressed as the walk starts: the file in hand still goes.
    w.PostEsc();
    w.Acts().DeleteFileBtn->trigger();
    // Only the first file is asked about: the walk stops after the file in hand, and the other two
    // stay.
    QCOMPARE(w.Prompt.Questions, QStringList{"Are you sure you want to delete maps/e1m1.bsp?"});
    QCOMPARE(w.PakBytes(), Expected({}, {"maps/e1m1.bsp"}));
}

// One file is deleted without a question, and every value the progress bar takes is recorded.
void TestEditCommands::deleteMovesTheProgressBar()
{
    EditWindow w;
    // Confirmation is off, so no question interrupts the single pass.
    w.Session().Store().Edit([&](Settings& S) { S.ConfirmDelete = false; });
    w.Show("maps/");
    w.Select({"e1m1.bsp"});
    QList<int> seen;
    // The progress bar is found by its object name; every change of its value is recorded.
    QObject::connect(w.Child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int v) { seen << v; });
    w.Acts().DeleteFileBtn->trigger();
    QCOMPARE(w.PakBytes(), Expected({}, {"maps/e1m1.bsp"}));
    // The one pass fills the bar step by step, not only at its end.
    QVERIFY(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; }));
    // value() returns 0 for an empty list, so a bar that never moved fails here too.
    QCOMPARE(seen.value(seen.size() - 1), 100);
    // The bar never goes back during one pass.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
}

// Each row renames one item in a folder, through the menu or F2, and checks the box shown, the
// log, the errors, the entries renamed and whether the directory was written.
void TestEditCommands::rename_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("answer");  // null: Cancel
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("log");     // lines that must be there
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QVariantMap>("renamed");
    QTest::addColumn<bool>("saved");

    // A box is recorded as "title|prompt|default text", the default being the item's current
    // caption.
    const QString fileBox = "Rename|Enter the new file name.|";
    const QString dirBox = "Rename|Enter the new directory name.|";
    // "maps/" plus 60 characters gives a 65-byte full name, which is refused.
    const QString long60(60, 'n');
    // The leading space and the capitals are kept exactly as typed.
    QTest::newRow("file") << QByteArray("maps/") << QByteArray("e1m1.bsp") << "menu" << QString(" Start.BSP")
        << fileBox + "e1m1.bsp" << QStringList{"Renaming maps/e1m1.bsp to maps/ Start.BSP"} << QStringList{}
        << QVariantMap{{"maps/e1m1.bsp", "maps/ Start.BSP"}} << true;
    // A clash is only logged: nothing is renamed, but the directory is still written and the view
    // goes back to the top.
    QTest::newRow("file onto a sibling") << QByteArray("maps/") << QByteArray("e1m1.bsp") << "menu"
        << QString("e1m2.bsp") << fileBox + "e1m1.bsp" << QStringList{"maps/e1m2.bsp already exists"}
        << QStringList{} << QVariantMap{} << true;
    QTest::newRow("file name too long") << QByteArray("maps/") << QByteArray("sub.txt") << "menu"
        << QString(long60) << fileBox + "sub.txt" << QStringList{} << QStringList{"Filename to long. maps/" + long60}
        << QVariantMap{} << true;
    // Refused names raise an error box and write nothing, so the view stays in the folder.
    QTest::newRow("file name empty") << QByteArray("maps/") << QByteArray("sub.txt") << "menu" << QString("")
        << fileBox + "sub.txt" << QStringList{} << QStringList{"\"\" is not a valid file name: the name is empty"}
        << QVariantMap{} << false;
    QTest::newRow("file name with a colon") << QByteArray("") << QByteArray("readme.txt") << "menu"
        << QString("c:x") << fileBox + "readme.txt" << QStringList{}
        << QStringList{"\"c:x\" is not a valid file name: the name holds a colon"} << QVariantMap{} << false;
    // A file cannot take the path of an existing folder. This is an error box, yet the directory
    // is still written.
    QTest::newRow("file onto a folder's path") << QByteArray("maps/") << QByteArray("sub.txt") << "menu"
        << QString("sub") << fileBox + "sub.txt" << QStringList{}
        << QStringList{"Cannot rename maps/sub.txt to maps/sub: maps/sub is a folder"} << QVariantMap{} << true;
    QTest::newRow("file by F2") << QByteArray("maps/") << QByteArray("e1m1.bsp") << "F2" << QString("start.bsp")
        << fileBox + "e1m1.bsp" << QStringList{"Renaming maps/e1m1.bsp to maps/start.bsp"} << QStringList{}
        << QVariantMap{{"maps/e1m1.bsp", "maps/start.bsp"}} << true;
    // A folder rename moves every entry below it, sub-folders included.
    QTest::newRow("folder by F2") << QByteArray("maps/") << QByteArray("sub") << "F2" << QString("floor")
        << dirBox + "sub" << QStringList{"Renaming directory maps/sub/ to maps/floor/"} << QStringList{}
        << QVariantMap{{"maps/sub/x.wal", "maps/floor/x.wal"}, {"maps/sub/deep/z.wal", "maps/floor/deep/z.wal"}} << true;
    QTest::newRow("file name with /") << QByteArray("") << QByteArray("readme.txt") << "menu"
        << QString("a/b") << fileBox + "readme.txt" << QStringList{}
        << QStringList{"a/b is not a valid file name"} << QVariantMap{} << false;
    QTest::newRow("file, Cancel") << QByteArray("") << QByteArray("readme.txt") << "menu" << QString()
        << fileBox + "readme.txt" << QStringList{} << QStringList{} << QVariantMap{} << false;
    QTest::newRow("folder") << QByteArray("maps/") << QByteArray("sub") << "menu" << QString("floor")
        << dirBox + "sub" << QStringList{"Renaming directory maps/sub/ to maps/floor/"} << QStringList{}
        << QVariantMap{{"maps/sub/x.wal", "maps/floor/x.wal"}, {"maps/sub/deep/z.wal", "maps/floor/deep/z.wal"}} << true;
    // A folder onto an existing sibling is done entry by entry. x.wal clashes with subway/x.wal
    // and stays where it is, while deep/z.wal moves.
    QTest::newRow("folder onto a sibling") << QByteArray("maps/") << QByteArray("sub") << "menu"
        << QString("subway") << dirBox + "sub"
        << QStringList{"Renaming directory maps/sub/ to maps/subway/", "maps/subway/x.wal already exists"}
        << QStringList{} << QVariantMap{{"maps/sub/deep/z.wal", "maps/subway/deep/z.wal"}} << true;
    // 41 characters make "maps/" plus 41 plus "/x.wal" 52 bytes long, which is taken, while
    // "/deep/z.wal" makes 57, which is refused. So one entry moves and the other stays.
    const QString longDir(41, 'd');
    QTest::newRow("folder name too long for one entry") << QByteArray("maps/") << QByteArray("sub") << "menu"
        << QString(longDir) << dirBox + "sub" << QStringList{}
        << QStringList{"Filename to long. maps/" + longDir + "/deep/z.wal"}
        << QVariantMap{{"maps/sub/x.wal", "maps/" + longDir + "/x.wal"}} << true;
    QTest::newRow("folder name with /") << QByteArray("maps/") << QByteArray("sub") << "menu"
        << QString("a/b") << dirBox + "sub" << QStringList{}
        << QStringList{"a/b is not a valid directory name"} << QVariantMap{} << false;
    QTest::newRow("folder name empty") << QByteArray("maps/") << QByteArray("sub") << "menu"
        << QString("") << dirBox + "sub" << QStringList{}
        << QStringList{"\"\" is not a valid directory name: the name is empty"} << QVariantMap{} << false;
    QTest::newRow("folder name ..") << QByteArray("maps/") << QByteArray("sub") << "menu"
        << QString("..") << dirBox + "sub" << QStringList{}
        << QStringList{"\"..\" is not a valid directory name: the name has a \"..\" level"} << QVariantMap{} << false;
}

// Selects the item, queues one answer for the name box, then renames by F2 on the list or by the
// menu action.
void TestEditCommands::rename()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, item);
    QFETCH(QString, action);
    QFETCH(QString, answer);
    QFETCH(QString, asked);
    QFETCH(QStringList, log);
    QFETCH(QStringList, errors);
    QFETCH(QVariantMap, renamed);
    QFETCH(bool, saved);

    EditWindow w;
    w.Show(folder);
    w.Select({item.constData()});
    // A null answer in the data stands for Cancel and is queued as nullopt.
    if (answer.isNull())
        w.Prompt.InputAnswers.enqueue(std::nullopt);
    else
        w.Prompt.InputAnswers.enqueue(answer);
    // F2 goes to the active list view, so the list's own key handling is what is tested.
    if (action == "F2")
        QTest::keyClick(w.List().ActiveView(), Qt::Key_F2);
    else
        w.Acts().Rename1->trigger();

    // Exactly one name box is shown, with the expected title, prompt and default text.
    QCOMPARE(w.Prompt.Inputs, QStringList{asked});
    // Log lines are checked for presence only, since other lines may come with them.
    for (const QString& line : log)
        QVERIFY2(w.LogLines().contains(line), qPrintable(line));
    QCOMPARE(w.Prompt.Errors, errors);
    std::map<std::string, std::string> r;
    for (auto it = renamed.begin(); it != renamed.end(); ++it)
        r[it.key().toStdString()] = it.value().toString().toStdString();
    QCOMPARE(w.PakBytes(), Expected(r));
    // Written or not: SavePakDir shows the top level.
    QCOMPARE(w.Current(), saved ? QByteArray() : folder);
}

// Drags the tree node Node (when Dragged is empty) or the list items of the
// shown folder captioned Dragged onto Onto: "tree:<folder path>" or
// "list:<caption>". False when the target is missing or the drop not taken.
static bool DragOnto(EditWindow& W, const QByteArray& Node, const QStringList& Dragged, const QString& Onto)
{
    // The tree is the source unless list captions are given.
    QAbstractItemView* source = &W.Tree();
    QModelIndexList items;
    // With no captions, the drag holds only the tree node at Node.
    if (Dragged.isEmpty()) {
        items << W.Node(Node);
    } else {
        source = W.List().ActiveView();
        // The listed items become the only selection, and the drag carries them.
        W.List().Selection()->clearSelection();
        for (const QString& c : Dragged)
            W.List().SetSelected(W.Row(c.toUtf8()), true);
        items = W.SelectedItems();
    }
    // The text after the first colon. "tree:" gives "", which Node resolves to the top level.
    const QString where = Onto.section(':', 1);
    const bool toTree = Onto.startsWith("tree:");
    // The target view is the tree, or whichever list view the current style shows.
    QAbstractItemView& to = toTree ? static_cast<QAbstractItemView&>(W.Tree()) : *W.List().ActiveView();
    const QModelIndex target = toTree ? W.Node(where.toUtf8()) : W.Item(where.toUtf8());
    // A missing target fails before any event is sent.
    return target.isValid() && DragDrop(*source, items, to, target);
}

// Each row moves items by a drag and lists the entries that get new names; an empty map means the
// pak bytes are unchanged.
void TestEditCommands::moveDrags_data()
{
    QTest::addColumn<QByteArray>("shown");      // the folder the list shows
    QTest::addColumn<QStringList>("dragged");   // list captions; empty: the tree node `node`
    QTest::addColumn<QByteArray>("node");       // tree source node, when dragged is empty
    QTest::addColumn<QString>("onto");          // "tree:<path>" or "list:<caption>"
    QTest::addColumn<QVariantMap>("renamed");

    QTest::newRow("files onto a tree node") << QByteArray("maps/") << QStringList{"e1m1.bsp", "sub.txt"} << QByteArray()
        << "tree:pics/" << QVariantMap{{"maps/e1m1.bsp", "pics/e1m1.bsp"}, {"maps/sub.txt", "pics/sub.txt"}};
    // "tree:" is the top-level node, so the file moves out of every folder.
    QTest::newRow("file onto the root node") << QByteArray("maps/") << QStringList{"e1m2.bsp"} << QByteArray()
        << "tree:" << QVariantMap{{"maps/e1m2.bsp", "e1m2.bsp"}};
    QTest::newRow("folder item onto a tree node") << QByteArray("maps/") << QStringList{"sub"} << QByteArray()
        << "tree:pics/" << QVariantMap{{"maps/sub/x.wal", "pics/sub/x.wal"}, {"maps/sub/deep/z.wal", "pics/sub/deep/z.wal"}};
    QTest::newRow("tree node onto a tree node") << QByteArray("maps/") << QStringList{} << QByteArray("maps/sub/")
        << "tree:pics/" << QVariantMap{{"maps/sub/x.wal", "pics/sub/x.wal"}, {"maps/sub/deep/z.wal", "pics/sub/deep/z.wal"}};
    // The list shows the top level while a tree node is dragged onto the root.
    QTest::newRow("tree node onto the root node") << QByteArray("") << QStringList{} << QByteArray("maps/subway/")
        << "tree:" << QVariantMap{{"maps/subway/y.wal", "subway/y.wal"}, {"maps/subway/x.wal", "subway/x.wal"}};
    QTest::newRow("file onto a folder item") << QByteArray("maps/") << QStringList{"e1m1.bsp"} << QByteArray()
        << "list:subway" << QVariantMap{{"maps/e1m1.bsp", "maps/subway/e1m1.bsp"}};
    // A folder item dropped on a folder item nests inside it, keeping its own name.
    QTest::newRow("folder item onto a folder item") << QByteArray("maps/") << QStringList{"sub"} << QByteArray()
        << "list:subway" << QVariantMap{{"maps/sub/x.wal", "maps/subway/sub/x.wal"}, {"maps/sub/deep/z.wal", "maps/subway/sub/deep/z.wal"}};
    // Files dropped on the folder they are already in move nowhere. moveDrags expects an "already
    // exists" line for this row.
    QTest::newRow("files onto their own folder node") << QByteArray("maps/") << QStringList{"e1m1.bsp"} << QByteArray()
        << "tree:maps/" << QVariantMap{};
}

// Every row runs in the details view. After each drop the tree is rebuilt and the list shows the
// top level.
void TestEditCommands::moveDrags()
{
    QFETCH(QByteArray, shown);
    QFETCH(QStringList, dragged);
    QFETCH(QByteArray, node);
    QFETCH(QString, onto);
    QFETCH(QVariantMap, renamed);

    EditWindow w;
    // Details is set before the folder is shown, so items are laid out in that style when DragDrop
    // aims at them.
    w.List().SetViewStyle(TFileListView::vsReport);
    w.Show(shown);
    QVERIFY(DragOnto(w, node, dragged, onto));
    std::map<std::string, std::string> r;
    for (auto it = renamed.begin(); it != renamed.end(); ++it)
        r[it.key().toStdString()] = it.value().toString().toStdString();
    QCOMPARE(w.PakBytes(), Expected(r));
    QVERIFY(w.Prompt.Errors.isEmpty());
    QCOMPARE(w.Current(), QByteArray());
    // Only the row that renames nothing expects the clash line.
    if (renamed.isEmpty())
        QVERIFY(w.LogLines().contains("maps/e1m1.bsp already exists"));
}

// A folder dropped on itself or on a folder below it would nest inside
// itself: one line, nothing changes, not even the view.
void TestEditCommands::foldersAreNotMovedIntoThemselves_data()
{
    // Each row drags maps/sub, either as a list item or as a tree node, onto itself or below
    // itself.
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QStringList>("dragged");   // list captions; empty: the tree node maps/sub/
    QTest::addColumn<QString>("onto");          // "tree:<path>" or "list:<caption>"
    QTest::newRow("folder item onto its own tree node") << QByteArray("maps/") << QStringList{"sub"} << "tree:maps/sub/";
    QTest::newRow("folder item onto its own sub-folder") << QByteArray("maps/") << QStringList{"sub"}
        << "tree:maps/sub/deep/";
    // Even with a file beside it, the whole drop is refused with the one line, so e1m2.bsp does
    // not move either.
    QTest::newRow("folder item onto itself, with a file") << QByteArray("maps/") << QStringList{"sub", "e1m2.bsp"}
        << "list:sub";
    QTest::newRow("tree node onto itself") << QByteArray("") << QStringList{} << "tree:maps/sub/";
    QTest::newRow("tree node onto its own sub-folder") << QByteArray("") << QStringList{} << "tree:maps/sub/deep/";
}

void TestEditCommands::foldersAreNotMovedIntoThemselves()
{
    QFETCH(QByteArray, shown);
    QFETCH(QStringList, dragged);
    QFETCH(QString, onto);

    EditWindow w;
    // Bytes taken before anything happens, to show the drop changed nothing.
    const Bytes before = w.PakBytes();
    w.List().SetViewStyle(TFileListView::vsReport);
    w.Show(shown);
    // Only the log lines added by the drop are compared.
    const int linesBefore = w.LogLines().size();
    // The drop is taken, even though nothing is moved.
    QVERIFY(DragOnto(w, "maps/sub/", dragged, onto));
    QCOMPARE(w.LogLines().mid(linesBefore), QStringList{"maps/sub/ cannot be moved into itself."});
    QCOMPARE(w.PakBytes(), before);
    QVERIFY(w.Prompt.Errors.isEmpty());
    // Nothing was written, so the view was not rebuilt and still shows the same folder.
    QCOMPARE(w.Current(), shown);
}

void TestEditCommands::dropsThatMoveNothing()
{
    // Three kinds of drop that end with the pak's bytes unchanged.
    EditWindow w;
    w.List().SetViewStyle(TFileListView::vsReport);
    const Bytes before = w.PakBytes();

    // Onto a file item: one line per item, the directory still written.
    w.Show("maps/");
    // Two items dropped on a file item: one "Can't drag to a file." line for each of them.
    w.Select({"e1m1.bsp", "sub"});
    QVERIFY(DragDrop(*w.List().ActiveView(), w.SelectedItems(), *w.List().ActiveView(), w.Item("sub.txt")));
    QCOMPARE(w.LogLines().count("Can't drag to a file."), 2);
    QCOMPARE(w.PakBytes(), before);
    // The directory was written all the same, which took the view back to the top.
    QCOMPARE(w.Current(), QByteArray());

    // Onto empty space of the list and of the tree: written, back at the top.
    for (QAbstractItemView* to : {static_cast<QAbstractItemView*>(w.List().ActiveView()),
                                  static_cast<QAbstractItemView*>(&w.Tree())}) {
        // Shown again each time, since the previous drop took the view back to the top.
        w.Show("maps/");
        w.Select({"e1m1.bsp"});
        // A drop on empty space is taken and written, but leaves every name as it was.
        QVERIFY(DragDrop(*w.List().ActiveView(), w.SelectedItems(), *to, QModelIndex()));
        QCOMPARE(w.Current(), QByteArray());
        QCOMPARE(w.PakBytes(), before);
    }

    // A tree node goes neither onto the list nor onto empty tree space.
    w.Show("maps/");
    // A tree node dropped on the list is not taken; DragDrop returns false at the move or at the
    // drop.
    QVERIFY(!DragDrop(w.Tree(), {w.Node("maps/sub/")}, *w.List().ActiveView(), w.Item("subway")));
    // Nor is it taken on empty tree space; nothing is written, so the list still shows maps/.
    QVERIFY(!DragDrop(w.Tree(), {w.Node("maps/sub/")}, w.Tree(), QModelIndex()));
    QCOMPARE(w.Current(), QByteArray("maps/"));
    QCOMPARE(w.PakBytes(), before);
}

void TestEditCommands::everyListStyleDrags()
{
    // A fresh window for each style, so each drop starts from kBase.
    for (int style : {TFileListView::vsIcon, TFileListView::vsSmallIcon, TFileListView::vsList, TFileListView::vsReport}) {
        EditWindow w;
        w.List().SetViewStyle(style);
        QAbstractItemView* view = w.List().ActiveView();
        // Dragging must be enabled and drops accepted in every style, not only in details.
        QVERIFY(view->dragEnabled());
        QVERIFY(view->viewport()->acceptDrops());
        w.Show("maps/");
        w.Select({"e1m1.bsp"});
        // The view drags onto itself: e1m1.bsp dropped on the subway folder item.
        QVERIFY(DragDrop(*view, w.SelectedItems(), *view, w.Item("subway")));
        QCOMPARE(w.PakBytes(), Expected({{"maps/e1m1.bsp", "maps/subway/e1m1.bsp"}}));
    }
}

void TestEditCommands::rootNodeIsNotMoved()
{
    EditWindow w;
    const Bytes before = w.PakBytes();
    w.Show("maps/");
    // Dragging the top-level node is accepted as a drop but refused with a log line.
    QVERIFY(DragDrop(w.Tree(), {w.Root()}, w.Tree(), w.Node("pics/")));
    QVERIFY(w.LogLines().contains("The top level of the pak cannot be moved."));
    QCOMPARE(w.PakBytes(), before);
    // Nothing written: no rebuild took the view back to the top level.
    QCOMPARE(w.Current(), QByteArray("maps/"));
}

void TestEditCommands::moveToNewDirectory()
{
    // The box every case expects: title, prompt and the default name "NewDir".
    const QString box = "Move to new directory|Enter the new directory name.|NewDir";
    {   // One file item, the default name.
        EditWindow w;
        w.Show("maps/");
        w.Select({"e1m2.bsp"});
        w.Prompt.InputAnswers.enqueue(QString("NewDir"));
        w.Acts().Movetonewdirectory1->trigger();
        QCOMPARE(w.Prompt.Inputs, QStringList{box});
        QCOMPARE(w.PakBytes(), Expected({{"maps/e1m2.bsp", "maps/NewDir/e1m2.bsp"}}));
    }
    {   // One folder item from the folder menu, into an existing folder.
        EditWindow w;
        w.Show("maps/");
        w.Select({"sub"});
        // The name of an existing folder is accepted: sub then nests inside subway.
        w.Prompt.InputAnswers.enqueue(QString("subway"));
        w.Acts().Movetonewdirectory1->trigger();
        QCOMPARE(w.PakBytes(), Expected({{"maps/sub/x.wal", "maps/subway/sub/x.wal"},
                                         {"maps/sub/deep/z.wal", "maps/subway/sub/deep/z.wal"}}));
    }
    {   // A refused name: one box, nothing written.
        EditWindow w;
        w.Show("maps/");
        w.Select({"sub"});
        w.Prompt.InputAnswers.enqueue(QString("a/b"));
        w.Acts().Movetonewdirectory1->trigger();
        // With one item, a refused name shows one error and writes nothing, so the view stays on
        // maps/.
        QCOMPARE(w.Prompt.Errors, QStringList{"a/b is not a valid directory name"});
        QCOMPARE(w.Current(), QByteArray("maps/"));
    }
    {   // An empty name: one box, nothing written.
        EditWindow w;
        const Bytes before = w.PakBytes();
        w.Show("maps/");
        w.Select({"sub"});
        // An empty name is refused the same way, and the bytes are checked as well.
        w.Prompt.InputAnswers.enqueue(QString(""));
        w.Acts().Movetonewdirectory1->trigger();
        QCOMPARE(w.Prompt.Errors, QStringList{"\"\" is not a valid directory name: the name is empty"});
        QCOMPARE(w.PakBytes(), before);
        QCOMPARE(w.Current(), QByteArray("maps/"));
    }
    {   // Several items.
        EditWindow w;
        w.Show("maps/");
        w.Select({"e1m1.bsp", "sub", "sub.txt"});
        w.Prompt.InputAnswers.enqueue(QString("NewDir"));
        w.Acts().Movetonewdirectory1->trigger();
        QCOMPARE(w.Prompt.Inputs, QStringList{box});
        QCOMPARE(w.PakBytes(), Expected({{"maps/e1m1.bsp", "maps/NewDir/e1m1.bsp"},
                                         {"maps/sub/x.wal", "maps/NewDir/sub/x.wal"},
                                         {"maps/sub/deep/z.wal", "maps/NewDir/sub/deep/z.wal"},
                                         {"maps/sub.txt", "maps/NewDir/sub.txt"}}));
    }
    {   // Several items and a refused name: a box per item, the directory written.
        // With several items, a refused name gives one error per item, and the directory is
        // written although no entry changed.
        EditWindow w;
        const Bytes before = w.PakBytes();
        w.Show("maps/");
        w.Select({"e1m1.bsp", "sub", "sub.txt"});
        w.Prompt.InputAnswers.enqueue(QString("a/b"));
        w.Acts().Movetonewdirectory1->trigger();
        // Three selected items give three identical error boxes.
        QCOMPARE(w.Prompt.Errors, QStringList(3, "a/b is not a valid directory name"));
        QCOMPARE(w.PakBytes(), before);
        QCOMPARE(w.Current(), QByteArray());
    }
    {   // Cancel: nothing written.
        // No answer is queued here. The view stays on maps/, which shows that nothing was written.
        EditWindow w;
        w.Show("maps/");
        w.Select({"e1m1.bsp", "sub"});
        w.Acts().Movetonewdirectory1->trigger();
        QCOMPARE(w.Current(), QByteArray("maps/"));
    }
}

// Copies the full names of the selected items as text. It checks the order, the escaping of bytes
// that cannot be shown as they are, and the Ctrl+C key.
void TestEditCommands::copyFullNames()
{
    Window w;
    // The names hold raw bytes, so they are built through the pak rather than typed in the list.
    PakBuilder b;
    // A "\" that would read as an escape, a control byte, a byte that is no
    // UTF-8, a plain "\", and a folder.
    b.Stored("dir/a\\x41b", "1").Stored("dir/c\x01" "d", "2").Stored("dir/q\xff.txt", "3").Stored("dir/e\\f", "4")
        .Stored("dir/sub/x", "5");
    // The only top-level entry is "dir", so the tree's first child is that folder.
    w.OpenPak(b);
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    // The clipboard's text/plain bytes, or an empty array when it holds no data.
    auto copied = [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data("text/plain") : QByteArray();
    };
    // Cleared first, so an empty result means the action copied nothing.
    QGuiApplication::clipboard()->clear();
    w.Acts().CopyFullNames1->trigger();  // nothing selected: nothing copied
    QCOMPARE(copied(), QByteArray());

    // The order shown, the printed form of varnex-cli, the bytes kept.
    w.List().SetSort(0, Qt::DescendingOrder);
    w.Select({"a\\x41b", "c\x01" "d", "q\xff.txt", "e\\f", "sub"});
    w.Acts().CopyFullNames1->trigger();
    // One line per item. A folder ends in "/" and the control byte is written as \x01. The
    // backslash in "a\x41b" is doubled so it does not read as an escape, while the one in "e\f"
    // stays single and \xff stays a raw byte.
    const QByteArray expected = "dir/sub/\ndir/q\xff.txt\ndir/e\\f\ndir/c\\x01d\ndir/a\\\\x41b\n";
    QCOMPARE(copied(), expected);
    // Each file line is unescaped and must name an existing entry; folder lines end in "/" and are
    // skipped.
    for (const QByteArray& line : expected.split('\n'))
        if (!line.isEmpty())
            QVERIFY(w.Session().Pak().EntryExists(pakfiles::UnescapeName(line.toStdString()))
                    || line.endsWith('/'));

    // Ctrl+C in the list copies the same; it is the list's key only.
    QGuiApplication::clipboard()->clear();
    w.Select({"e\\f"});
    // Ctrl+C is sent to the list view itself, and the action's shortcut is then checked to be
    // Ctrl+C.
    QTest::keyClick(w.List().ActiveView(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(copied(), QByteArray("dir/e\\f\n"));
    // The copy action carries the Ctrl+C shortcut.
    QCOMPARE(w.Acts().CopyFullNames1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
}

QTEST_MAIN(TestEditCommands)
#include "test_editcommands.moc"
