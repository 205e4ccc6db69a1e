// Sorting the file list: each key in both directions over a small pak, the
// folders ahead of the files, the pak's own order back, the selection kept
// across a re-sort, the header and the View menu, and the choice kept in the
// settings file.
#include "windowfixture.h"

#include "models/filelistproxy.h"

#include <QFile>
#include <QHeaderView>
#include <QTest>

#include <algorithm>

using testutil::PakBuilder;

namespace {

// Mixed letter case, bytes above 0x7F, "_" between the upper and lower case
// letters, equal sizes, a duplicate name, two folders, and two packed
// entries whose "Size" texts sort the other way round from their bytes
// ("19.5kb" before "2.9kb") and whose "Packed" texts are both "100%".
PakBuilder SortPak()
{
    PakBuilder b;
    b.Stored("b.txt", "0123456789")
        .Stored("Dir2/x", "x")
        .Stored("a.WAV", "abc")
        .Stored("\xc3\xa9t\xc3\xa9.txt", "def")
        .Stored("B.txt", "B")
        .Stored("dir1/y", "y")
        .Stored("b.txt", "bb")
        .Packed("c", testutil::B("12345"), 20000)
        .Packed("Zeta.bsp", testutil::B("0123456789"), 3000)
        .Stored("_u.txt", "")
        .Stored("Dir2/A", "A");
    return b;
}

// The list as the user sees it: "name/" for a folder, "name:FileLen" for a
// file, so the two "b.txt" tell apart.
QStringList Shown(const Window& W)
{
    QStringList out;
    const TFileListView& list = W.List();
    for (int r = 0; r < list.Count(); ++r) {
        const QModelIndex source = list.Proxy()->mapToSource(list.Proxy()->index(r, 0));
        QString item = QString::fromUtf8(list.Caption(r));
        item += list.IsFolder(r) ? QString("/") : ":" + source.data(FileLenRole).toString();
        out << item;
    }
    return out;
}

QByteArray Slurp(const std::string& Path)
{
    QFile f(QString::fromStdString(Path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QStringList kPakOrder = {"b.txt:10", "Dir2/",  "a.WAV:3",       "\u00e9t\u00e9.txt:3", "B.txt:1", "dir1/",
                               "b.txt:2",  "c:20000", "Zeta.bsp:3000", "_u.txt:0"};

} // namespace

class TestSort : public QObject {
    Q_OBJECT
private slots:
    void orderOfEachKey_data();
    void orderOfEachKey();
    void sortStaysAcrossFolders();
    void selectionAndCurrentSurviveResort();
    void headerClicksAndMenu();
    void choiceKeptInSettings();
};

void TestSort::orderOfEachKey_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    const QString ete = "\u00e9t\u00e9.txt:3";
    QTest::newRow("pak order") << -1 << false << kPakOrder;
    QStringList reversed = kPakOrder;
    std::reverse(reversed.begin(), reversed.end());
    QTest::newRow("pak order reversed") << -1 << true << reversed;
    const QStringList byName = {"dir1/", "Dir2/", "_u.txt:0", "a.WAV:3", "b.txt:10", "B.txt:1", "b.txt:2",
                                "c:20000", "Zeta.bsp:3000", ete};
    QTest::newRow("name") << int(FileListProxy::ByName) << false << byName;
    QTest::newRow("name descending")
        << int(FileListProxy::ByName) << true
        << QStringList({"Dir2/", "dir1/", ete, "Zeta.bsp:3000", "c:20000", "b.txt:10", "B.txt:1", "b.txt:2",
                        "a.WAV:3", "_u.txt:0"});
    QTest::newRow("full name") << int(FileListProxy::ByFullName) << false << byName;
    QTest::newRow("size")
        << int(FileListProxy::BySize) << false
        << QStringList({"Dir2/", "dir1/", "_u.txt:0", "B.txt:1", "b.txt:2", "a.WAV:3", ete, "b.txt:10",
                        "Zeta.bsp:3000", "c:20000"});
    QTest::newRow("size descending")
        << int(FileListProxy::BySize) << true
        << QStringList({"Dir2/", "dir1/", "c:20000", "Zeta.bsp:3000", "b.txt:10", "a.WAV:3", ete, "b.txt:2",
                        "B.txt:1", "_u.txt:0"});
    QTest::newRow("packed")
        << int(FileListProxy::ByPacked) << false
        << QStringList({"Dir2/", "dir1/", "b.txt:10", "a.WAV:3", ete, "B.txt:1", "b.txt:2", "_u.txt:0",
                        "Zeta.bsp:3000", "c:20000"});
    QTest::newRow("packed descending")
        << int(FileListProxy::ByPacked) << true
        << QStringList({"Dir2/", "dir1/", "c:20000", "Zeta.bsp:3000", "b.txt:10", "a.WAV:3", ete, "B.txt:1",
                        "b.txt:2", "_u.txt:0"});
    QTest::newRow("type")
        << int(FileListProxy::ByType) << false
        << QStringList({"Dir2/", "dir1/", "c:20000", "Zeta.bsp:3000", "b.txt:10", ete, "B.txt:1", "b.txt:2",
                        "_u.txt:0", "a.WAV:3"});
    QTest::newRow("type descending")
        << int(FileListProxy::ByType) << true
        << QStringList({"Dir2/", "dir1/", "a.WAV:3", "b.txt:10", ete, "B.txt:1", "b.txt:2", "_u.txt:0",
                        "Zeta.bsp:3000", "c:20000"});
}

void TestSort::orderOfEachKey()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    Window w;
    w.OpenPak(SortPak());
    QCOMPARE(Shown(w), kPakOrder);
    // From another order, so the expected one is made, not left standing.
    w.List().SetSort(FileListProxy::BySize, Qt::DescendingOrder);
    w.List().SetSort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(Shown(w), expected);
    // The texts the Details style shows: "Type" is the extension as stored.
    const int wav = w.Row("a.WAV");
    QCOMPARE(w.List().SubItem(wav, 4), QByteArray("WAV"));
    QCOMPARE(w.List().SubItem(w.Row("c"), 4), QByteArray());
    // Sorting changes nothing in the pak.
    QVERIFY(testutil::ReadFile(w.PakPath()) == SortPak().Build());
}

void TestSort::sortStaysAcrossFolders()
{
    Window w;
    w.OpenPak(SortPak());
    w.List().SetSort(FileListProxy::ByName, Qt::AscendingOrder);
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));  // Dir2: x, then A
    QCOMPARE(Shown(w), QStringList({"A:1", "x:1"}));
    w.List().SetSort(FileListProxy::ByFullName, Qt::DescendingOrder);
    QCOMPARE(Shown(w), QStringList({"x:1", "A:1"}));
    QCOMPARE(w.List().SubItem(0, 1), QByteArray("Dir2/x"));
    w.List().SetSort(-1, Qt::AscendingOrder);
    QCOMPARE(Shown(w), QStringList({"x:1", "A:1"}));
    w.Acts().DirUpBtn->trigger();
    QCOMPARE(Shown(w), kPakOrder);
}

void TestSort::selectionAndCurrentSurviveResort()
{
    Window w;
    w.OpenPak(SortPak());
    w.Select({"a.WAV", "c", "Dir2"});
    QItemSelectionModel* sel = w.List().Selection();
    sel->setCurrentIndex(w.List().Proxy()->index(w.Row("Zeta.bsp"), 0), QItemSelectionModel::NoUpdate);
    for (int column : {int(FileListProxy::BySize), int(FileListProxy::ByName), -1}) {
        w.List().SetSort(column, Qt::DescendingOrder);
        QList<QByteArray> selected;
        for (int r : w.List().SelectedRows())
            selected << w.List().Caption(r);
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected, QList<QByteArray>({"Dir2", "a.WAV", "c"}));
        QCOMPARE(w.List().Caption(sel->currentIndex().row()), QByteArray("Zeta.bsp"));
        // Whole rows stay selected, every column of them.
        QVERIFY(sel->isSelected(w.List().Proxy()->index(w.Row("c"), 4)));
    }
}

// The Sort by items checked, and the header's indicator: "Descending" and
// the key in force, or "-" for none shown.
QStringList SortShown(const Window& W, QHeaderView* Header)
{
    QStringList out;
    for (QAction* x : W.Child<QMenu>("SortBy1")->actions())
        if (x->isChecked())
            out << x->objectName();
    out << (Header->isSortIndicatorShown() ? QString::number(Header->sortIndicatorSection())
                                                 + (Header->sortIndicatorOrder() == Qt::DescendingOrder ? "v" : "^")
                                           : QString("-"));
    return out;
}

void TestSort::headerClicksAndMenu()
{
    Window w;
    w.OpenPak(SortPak());
    w.Acts().Details1->trigger();
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    QHeaderView* header = w.List().DetailsView()->header();
    QCOMPARE(w.List().Model()->headerData(4, Qt::Horizontal).toString(), QString("Type"));
    auto click = [&](int Section) {
        const QPoint at(header->sectionViewportPosition(Section) + header->sectionSize(Section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    QCOMPARE(SortShown(w, header), QStringList({"PakOrder1", "-"}));
    click(2);  // "Size": ascending
    QCOMPARE(w.Session().Store().Get().SortBy, 3);
    QCOMPARE(w.List().Caption(2), QByteArray("_u.txt"));
    QCOMPARE(SortShown(w, header), QStringList({"SortSize1", "2^"}));
    click(2);  // again: descending
    QCOMPARE(w.Session().Store().Get().SortBy, -3);
    QCOMPARE(w.List().Caption(2), QByteArray("c"));
    QCOMPARE(SortShown(w, header), QStringList({"SortSize1", "SortDescending1", "2v"}));
    click(1);  // "Full name", which the menu offers too
    QCOMPARE(w.Session().Store().Get().SortBy, 2);
    QCOMPARE(SortShown(w, header), QStringList({"SortFullName1", "1^"}));

    // The menu sorts ascending; "Descending" turns it round; the checked key
    // once more stays checked and sorts ascending again.
    w.Acts().SortType1->trigger();
    QCOMPARE(w.Session().Store().Get().SortBy, 5);
    QCOMPARE(SortShown(w, header), QStringList({"SortType1", "4^"}));
    w.Acts().SortDescending1->trigger();
    QCOMPARE(w.Session().Store().Get().SortBy, -5);
    QCOMPARE(w.List().Caption(2), QByteArray("a.WAV"));
    QCOMPARE(SortShown(w, header), QStringList({"SortType1", "SortDescending1", "4v"}));
    w.Acts().SortType1->trigger();
    QCOMPARE(w.Session().Store().Get().SortBy, 5);
    QCOMPARE(SortShown(w, header), QStringList({"SortType1", "4^"}));
    w.Acts().SortName1->trigger();
    w.Acts().SortName1->trigger();  // twice: still by name, still checked
    QCOMPARE(w.Session().Store().Get().SortBy, 1);
    QCOMPARE(SortShown(w, header), QStringList({"SortName1", "0^"}));
    // A header click on the column in force, then the menu's key of it.
    click(0);
    QCOMPARE(SortShown(w, header), QStringList({"SortName1", "SortDescending1", "0v"}));
    w.Acts().SortName1->trigger();
    QCOMPARE(SortShown(w, header), QStringList({"SortName1", "0^"}));

    // "Pak order" ends the sort; "Descending" reverses the pak's order, and
    // the header shows no column for either.
    w.Acts().PakOrder1->trigger();
    QCOMPARE(w.Session().Store().Get().SortBy, 0);
    QCOMPARE(Shown(w), kPakOrder);
    QCOMPARE(SortShown(w, header), QStringList({"PakOrder1", "-"}));
    QVERIFY(w.Acts().SortDescending1->isEnabled());
    w.Acts().SortDescending1->trigger();
    QCOMPARE(w.Session().Store().Get().SortBy, -6);
    QStringList reversed = kPakOrder;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(Shown(w), reversed);
    QCOMPARE(SortShown(w, header), QStringList({"PakOrder1", "SortDescending1", "-"}));
    w.Acts().PakOrder1->trigger();  // the checked order once more: forwards again
    QCOMPARE(SortShown(w, header), QStringList({"PakOrder1", "-"}));
    QCOMPARE(Shown(w), kPakOrder);
    // From the reversed pak order a header click sorts by its column.
    w.Acts().SortDescending1->trigger();
    click(3);
    QCOMPARE(SortShown(w, header), QStringList({"SortPacked1", "3^"}));
    w.Acts().PakOrder1->trigger();
    QCOMPARE(Shown(w), kPakOrder);
}

void TestSort::choiceKeptInSettings()
{
    Window probe;  // only for its folder
    const std::string ini = probe.Dir / "sort.ini";
    {
        Window w(QString::fromStdString(ini));
        QVERIFY(w.Acts().PakOrder1->isChecked());  // no file: the pak's order
        w.Acts().SortPacked1->trigger();
        w.Acts().SortDescending1->trigger();
        w.Main->close();
    }
    QVERIFY(Slurp(ini).contains("[Interface]\n") && Slurp(ini).contains("\nSortBy=-4\n"));
    {
        Window w(QString::fromStdString(ini));
        QVERIFY(w.Acts().SortPacked1->isChecked());
        QVERIFY(w.Acts().SortDescending1->isChecked());
        w.OpenPak(SortPak());
        QCOMPARE(w.List().Caption(2), QByteArray("c"));
    }
    // The pak's order reversed is kept too.
    testutil::WriteFile(ini, "[Interface]\nSortBy=-6\n");
    {
        Window w(QString::fromStdString(ini));
        QVERIFY(w.Acts().PakOrder1->isChecked());
        QVERIFY(w.Acts().SortDescending1->isChecked());
        w.OpenPak(SortPak());
        QCOMPARE(Shown(w).first(), QString("_u.txt:0"));
        w.Main->close();
    }
    QVERIFY(Slurp(ini).contains("\nSortBy=-6\n"));
    // A value that names no column gives the pak's order, and is kept as that.
    testutil::WriteFile(ini, "[Interface]\nIconMode=1\nSortBy=6\n");
    {
        Window w(QString::fromStdString(ini));
        QVERIFY(w.Acts().PakOrder1->isChecked());
        QCOMPARE(w.List().SortColumn(), -1);
        w.Main->close();
    }
    QVERIFY(Slurp(ini).contains("\nSortBy=0\n"));
}

QTEST_MAIN(TestSort)
#include "test_sort.moc"
