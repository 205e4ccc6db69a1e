// The window as assistive tools read it: after every change of the file
// list's model (a filter, a sort, another folder, a delete), in every list
// style, each item view reports exactly the rows it has, shown or hidden,
// and reading every interface of the window reaches no index that no longer
// exists. And the results of Find in pak form a window of their own, with a
// title, a Close button and Esc, as wide as its columns.
#include "windowfixture.h"

#include "frame/findresults.h"
#include "models/filelistproxy.h"
#include "models/findresultsmodel.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using testutil::PakBuilder;

namespace {

// 65 files in "maps", of which "s1" keeps 11 (s1, s10 to s19), and a few
// above it.
PakBuilder SixtyFivePak()
{
    PakBuilder b;
    b.Stored("readme.txt", "read me");
    for (int i = 0; i < 65; ++i)
        b.Stored("maps/s" + std::to_string(i) + ".bsp", std::string(static_cast<size_t>(i), 'x'));
    b.Stored("pics/a.pcx", "pcx").Stored("config.cfg", "cfg");
    return b;
}

// The rows a view shows, in order: the top rows of its root and, in a tree,
// the rows below every expanded one.
void ShownRows(const QAbstractItemView& View, const QModelIndex& Parent, QList<QModelIndex>& Out)
{
    const QAbstractItemModel* m = View.model();
    const auto* tree = qobject_cast<const QTreeView*>(&View);
    for (int r = 0; r < m->rowCount(Parent); ++r) {
        const QModelIndex i = m->index(r, 0, Parent);
        Out << i;
        if (tree && tree->isExpanded(i))
            ShownRows(View, i, Out);
    }
}

QString CellText(const QModelIndex& Index)
{
    QString text = Index.data(Qt::AccessibleTextRole).toString();
    return text.isEmpty() ? Index.data(Qt::DisplayRole).toString() : text;
}

// Reads Iface and everything below it as a client does: role, texts,
// state, the table and its cells, each child in turn. An item view's table
// must have the rows the view shows, each with its text.
void Walk(QAccessibleInterface* Iface, int Depth, int& Seen)
{
    QVERIFY(Iface);
    QVERIFY(Iface->isValid());
    QVERIFY(Depth < 40);
    ++Seen;
    (void)Iface->role();
    (void)Iface->text(QAccessible::Name);
    (void)Iface->text(QAccessible::Description);
    (void)Iface->text(QAccessible::Value);
    (void)Iface->state();
    (void)Iface->rect();
    if (QAccessibleTableCellInterface* cell = Iface->tableCellInterface()) {
        (void)cell->rowIndex();
        (void)cell->columnIndex();
        (void)cell->isSelected();
    }
    if (QAccessibleTableInterface* table = Iface->tableInterface()) {
        auto* view = qobject_cast<QAbstractItemView*>(Iface->object());
        if (view && view->model()) {
            QList<QModelIndex> rows;
            ShownRows(*view, view->rootIndex(), rows);
            QCOMPARE(table->rowCount(), rows.size());
            const int columns = table->columnCount();
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < columns; ++c) {
                    QAccessibleInterface* cell = table->cellAt(r, c);
                    QVERIFY(cell && cell->isValid());
                    QCOMPARE(cell->text(QAccessible::Name), CellText(rows[r].siblingAtColumn(c)));
                }
            (void)table->selectedCellCount();
            (void)table->selectedRows();
        }
    }
    const int children = Iface->childCount();
    for (int i = 0; i < children; ++i) {
        QAccessibleInterface* child = Iface->child(i);
        if (!child)
            continue;
        Walk(child, Depth + 1, Seen);
        if (QTest::currentTestFailed())
            return;
    }
}

// The whole window and every other window of the program.
void WalkAll(const Window& W)
{
    // A view's accessible table keeps the cells it handed out, and Qt tells
    // it of a change of the model only while a client listens, which no
    // client does offscreen. Without one, a cell kept from the walk before
    // would answer for a row that has moved: each walk starts anew there.
    if (!QAccessible::isActive())
        for (QAbstractItemView* v : W.Main->findChildren<QAbstractItemView*>())
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(v))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    int seen = 0;
    Walk(QAccessible::queryAccessibleInterface(W.Main.get()), 0, seen);
    if (QTest::currentTestFailed())
        return;
    if (TFindResults* results = W.Main->FindResults()) {
        Walk(QAccessible::queryAccessibleInterface(results), 0, seen);
        if (QTest::currentTestFailed())
            return;
    }
    Walk(QAccessible::queryAccessibleInterface(qApp), 0, seen);
    QVERIFY(seen > 100);
}

// As a screen reader does when it starts. Offscreen there is no platform
// bridge to say so (QAccessible::isActive() stays false), but the window
// hears it as it hears the bridge.
void TurnAccessibilityOn()
{
    QAccessible::setActive(true);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void everyViewAfterEveryChange_data();
    void everyViewAfterEveryChange();
    void clientComingLate();
    void findResultsIsAWindow();
};

void TestAccessibility::everyViewAfterEveryChange_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("treeShown");
    QTest::newRow("icon") << int(TFileListView::vsIcon) << true;
    QTest::newRow("small icon") << int(TFileListView::vsSmallIcon) << true;
    QTest::newRow("list") << int(TFileListView::vsList) << true;
    QTest::newRow("details") << int(TFileListView::vsReport) << true;
    QTest::newRow("list, folder tree hidden") << int(TFileListView::vsList) << false;
}

void TestAccessibility::everyViewAfterEveryChange()
{
    QFETCH(int, style);
    QFETCH(bool, treeShown);
    Window w;
    TurnAccessibilityOn();
    if (!treeShown)
        w.Acts().TreeView2->trigger();
    // The session starts in Details, so the Details view has laid its rows
    // out before it goes behind the style chosen.
    w.Acts().Details1->trigger();
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    w.OpenPak(SixtyFivePak());
    w.Main->ShowFindResults("s", false);
    w.Main->activateWindow();
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));  // into "maps"
    QCOMPARE(w.List().Count(), 65);
    w.List().Selection()->setCurrentIndex(w.List().Proxy()->index(40, 0), QItemSelectionModel::ClearAndSelect);
    QTest::qWait(20);
    QAction* const styles[] = {w.Acts().Icon1, w.Acts().Smallicon1, w.Acts().List1, w.Acts().Details1};
    styles[style]->trigger();
    QTest::qWait(20);
    WalkAll(w);
    if (QTest::currentTestFailed())
        return;

    const auto step = [&](const char* What, const std::function<void()>& Change, int Shown) {
        Change();
        if (Shown >= 0)
            QCOMPARE(w.List().Count(), Shown);
        WalkAll(w);
        if (QTest::currentTestFailed())
            qWarning("after: %s", What);
    };
    step("the filter", [&] { w.List().FilterEdit()->setText("s1"); }, 11);
    if (QTest::currentTestFailed())
        return;
    step("a sort", [&] { w.Acts().SortSize1->trigger(); w.Acts().SortDescending1->trigger(); }, 11);
    if (QTest::currentTestFailed())
        return;
    step("the filter cleared", [&] { w.List().FilterEdit()->clear(); }, 65);
    if (QTest::currentTestFailed())
        return;
    step("another filter", [&] { w.List().FilterEdit()->setText("s6"); }, 6);
    if (QTest::currentTestFailed())
        return;
    // A delete rebuilds the tree: every model starts again at the top.
    step("a delete", [&] {
        w.Select({"s60.bsp"});
        w.Acts().DeleteFileBtn->trigger();
    }, -1);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!w.Main->Pak().EntryExists("maps/s60.bsp"));
    step("up to the top, unfiltered", [&] { w.List().FilterEdit()->clear(); }, 4);
}

// A screen reader started after the filter: the views it finds are
// current all the same.
void TestAccessibility::clientComingLate()
{
    Window w;
    QAccessible::setActive(false);
    w.Acts().Details1->trigger();
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    w.OpenPak(SixtyFivePak());
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));
    QTest::qWait(20);
    w.Acts().List1->trigger();
    w.List().FilterEdit()->setText("s1");
    TurnAccessibilityOn();
    WalkAll(w);
}

void TestAccessibility::findResultsIsAWindow()
{
    Window w;
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    w.OpenPak(SixtyFivePak());
    w.Main->ShowFindResults("s", false);
    TFindResults* results = w.Main->FindResults();
    QVERIFY(results && results->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(results));
    QVERIFY(results->isWindow());

    // Announced as a window, by its title.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(results);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QString("Find in pak: s"));
    QCOMPARE(results->windowTitle(), QString("Find in pak: s"));

    // At its default size every column is in sight, with a long list.
    QCOMPARE(results->Model()->rowCount(), 65);
    QTreeView* view = results->View();
    QVERIFY(view->verticalScrollBar()->isVisible());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY2(view->header()->length() <= view->viewport()->width(),
             qPrintable(QString("columns %1, room %2").arg(view->header()->length()).arg(view->viewport()->width())));

    // Esc closes it, and so does its Close button; it comes back with the
    // next search.
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!results->isVisible());
    w.Main->ShowFindResults("s1", false);
    QVERIFY(results->isVisible());
    auto* close = results->findChild<QPushButton*>("FindCloseBtn");
    QVERIFY(close);
    QCOMPARE(close->text(), QString("Close"));
    close->click();
    QVERIFY(!results->isVisible());
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
