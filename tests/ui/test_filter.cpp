// The file list's filter and Find in pak: what the filter shows (folders
// with a match below them included), that the commands and the selection
// keep to the items shown, the keys and the counts in the status bar; the
// search's results, their limit, showing a result in the tree and the list,
// the results' commands, and a search that follows the pak when it changes.
#include "windowfixture.h"

#include "frame/findresults.h"
#include "models/findresultsmodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using testutil::PakBuilder;

namespace {

PakBuilder FilterPak()
{
    PakBuilder b;
    b.Stored("readme.txt", "read me")
        .Stored("maps/e1m1.bsp", "bsp one")
        .Stored("maps/sub/deep.wav", "RIFF")
        .Stored("pics/a.pcx", "pcx")
        .Stored("config.cfg", "cfg")
        .Stored("Maps2.txt", "two");
    return b;
}

QString Panel1(const Window& W)
{
    return W.Child<QLabel>("StatusPanel1")->text();
}

QLineEdit& FilterEdit(const Window& W)
{
    return *W.List().FilterEdit();
}

QList<QByteArray> SelectedCaptions(const Window& W)
{
    QList<QByteArray> out;
    for (int r : W.List().SelectedRows())
        out << W.List().Caption(r);
    return out;
}

} // namespace

class TestFilter : public QObject {
    Q_OBJECT
private slots:
    void filterShows_data();
    void filterShows();
    void hiddenItemsLeaveSelectionAndCommands();
    void keysFoldersAndAnotherPak();
    void findResultsAndShowingOne();
    void findThroughTheDialog();
    void findShowsTheFirst10000();
    void findResultsCommandsAndPakChanges();
};

void TestFilter::filterShows_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("counts");
    const QStringList all = {"readme.txt", "maps", "pics", "config.cfg", "Maps2.txt"};
    QTest::newRow("none") << "" << all << "5 items";
    QTest::newRow("a folder for a file below it") << "e1m1" << QStringList{"maps"} << "1 of 5 items";
    QTest::newRow("two levels below") << "DEEP" << QStringList{"maps"} << "1 of 5 items";
    QTest::newRow("own name, either case") << "map" << QStringList{"maps", "Maps2.txt"} << "2 of 5 items";
    QTest::newRow("wildcard over the name") << "*.txt" << QStringList{"readme.txt", "Maps2.txt"} << "2 of 5 items";
    QTest::newRow("wildcard below") << "?.pcx" << QStringList{"pics"} << "1 of 5 items";
    QTest::newRow("a wildcard matches whole names") << "*.tx" << QStringList{} << "0 of 5 items";
    QTest::newRow("nothing") << "zzz" << QStringList{} << "0 of 5 items";
}

void TestFilter::filterShows()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, shown);
    QFETCH(QString, counts);
    Window w;
    w.OpenPak(FilterPak());
    FilterEdit(w).setText(pattern);
    QStringList captions;
    for (const QByteArray& c : w.Captions())
        captions << QString::fromUtf8(c);
    QCOMPARE(captions, shown);
    QCOMPARE(w.List().TotalCount(), 5);
    QCOMPARE(Panel1(w), counts);
}

void TestFilter::hiddenItemsLeaveSelectionAndCommands()
{
    Window w;
    w.OpenPak(FilterPak());
    w.Acts().SelectAll1->trigger();
    QCOMPARE(w.List().SelectedCount(), 5);
    // Hidden items leave the selection and do not come back with them.
    FilterEdit(w).setText("*.txt");
    QCOMPARE(SelectedCaptions(w), (QList<QByteArray>{"readme.txt", "Maps2.txt"}));
    FilterEdit(w).clear();
    QCOMPARE(SelectedCaptions(w), (QList<QByteArray>{"readme.txt", "Maps2.txt"}));

    // Select All and Invert Selection take the items shown only.
    w.List().Selection()->clearSelection();
    FilterEdit(w).setText("c");
    QCOMPARE(w.Captions(), (QList<QByteArray>{"pics", "config.cfg"}));
    w.Select({"pics"});
    w.Acts().InvertSelection1->trigger();
    QCOMPARE(SelectedCaptions(w), (QList<QByteArray>{"config.cfg"}));
    w.Acts().SelectAll1->trigger();
    FilterEdit(w).clear();
    QCOMPARE(SelectedCaptions(w), (QList<QByteArray>{"pics", "config.cfg"}));

    // Extract and delete under a filter touch the items shown only.
    FilterEdit(w).setText("*.txt");
    w.Acts().SelectAll1->trigger();
    w.Acts().ExtractFilesBtn->trigger();
    QVERIFY(w.Exists("readme.txt"));
    QVERIFY(w.Exists("Maps2.txt"));
    QVERIFY(!w.Exists("config.cfg"));
    QVERIFY(!w.Exists("maps/e1m1.bsp"));
    w.Acts().DeleteFileBtn->trigger();
    QCOMPARE(w.Main->Pak().RecordCount(), size_t(4));
    QVERIFY(w.Main->Pak().EntryExists("config.cfg"));
    QVERIFY(!w.Main->Pak().EntryExists("readme.txt"));
}

void TestFilter::keysFoldersAndAnotherPak()
{
    Window w;
    w.OpenPak(FilterPak());
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowActive(w.Main.get()));

    w.Acts().Filter1->trigger();
    QTRY_VERIFY(FilterEdit(w).hasFocus());
    QTest::keyClicks(&FilterEdit(w), "e1");
    QCOMPARE(w.Captions(), (QList<QByteArray>{"maps"}));
    // The filter stays when another folder is shown: the match inside.
    w.Select({"maps"});
    w.Acts().Extract1->trigger();
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/"));
    QCOMPARE(w.Captions(), (QList<QByteArray>{"e1m1.bsp"}));
    QCOMPARE(Panel1(w), QString("1 of 2 items"));
    // Esc clears it; a second Esc goes back to the list.
    QTest::keyClick(&FilterEdit(w), Qt::Key_Escape);
    QCOMPARE(FilterEdit(w).text(), QString());
    QCOMPARE(w.Captions(), (QList<QByteArray>{"e1m1.bsp", "sub"}));
    QTest::keyClick(&FilterEdit(w), Qt::Key_Escape);
    QVERIFY(w.List().ActiveView()->hasFocus());

    // Another pak starts without the filter.
    FilterEdit(w).setText("zzz");
    QCOMPARE(w.List().Count(), 0);
    PakBuilder other;
    other.Stored("x.txt", "x");
    other.WriteTo(w.Dir / "other.pak");
    w.OpenPath(w.Dir / "other.pak");
    QCOMPARE(FilterEdit(w).text(), QString());
    QCOMPARE(w.Captions(), (QList<QByteArray>{"x.txt"}));
}

void TestFilter::findResultsAndShowingOne()
{
    Window w;
    PakBuilder b = FilterPak();
    b.Stored("maps/sub/e1m1.bsp", "deeper").Stored("e1m1.bspx", "not a bsp");
    w.OpenPak(b);
    w.Main->ShowFindResults("E1M1.BSP", false);
    TFindResults* results = w.Main->FindResults();
    QVERIFY(results && results->isVisible());
    FindResultsModel& m = *results->Model();
    // Plain text is found anywhere in the last level.
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(m.FullName(2), QByteArray("e1m1.bspx"));
    QCOMPARE(results->FindSummary->text(), QString("3 entries match."));
    const auto cell = [&](int Row, int Column) { return m.index(Row, Column).data().toString(); };
    QCOMPARE(QStringList({cell(1, 0), cell(1, 1), cell(1, 2), cell(1, 3)}),
             QStringList({"e1m1.bsp", "maps/sub/", "0.0kb", "0%"}));
    QCOMPARE(m.FullName(0), QByteArray("maps/e1m1.bsp"));

    // Enter on a result shows it: its folder in the tree, itself in the list,
    // past a filter that hid it.
    w.Main->show();
    FilterEdit(w).setText("zzz");
    results->View()->setCurrentIndex(m.index(1, 0));
    QTest::keyClick(results->View(), Qt::Key_Return);
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("maps/sub/"));
    QCOMPARE(FilterEdit(w).text(), QString());
    QCOMPARE(SelectedCaptions(w), (QList<QByteArray>{"e1m1.bsp"}));
    QCOMPARE(w.List().SubItem(w.List().FirstSelected(), 1), QByteArray("maps/sub/e1m1.bsp"));

    // A full-name pattern; nothing found says so.
    w.Main->ShowFindResults("maps/*.bsp", true);
    QCOMPARE(m.rowCount(), 2);
    w.Main->ShowFindResults("maps/*.bsp", false);
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(results->FindSummary->text(), QString("No entry matches."));
    QVERIFY(!results->FindExtractBtn->isEnabled());
}

void TestFilter::findThroughTheDialog()
{
    Window w;
    w.OpenPak(FilterPak());
    QTimer::singleShot(0, [&w] {
        auto* form = qobject_cast<TFindForm*>(QApplication::activeModalWidget());
        QVERIFY(form);
        form->PatternEdit->setText("maps/*");
        form->FullNameCheck->setChecked(true);
        form->OkBtn->click();
    });
    w.Acts().FindInPak1->trigger();
    QVERIFY(w.Main->FindResults());
    QCOMPARE(w.Main->FindResults()->Model()->rowCount(), 2);
}

void TestFilter::findShowsTheFirst10000()
{
    Window w;
    PakBuilder b;
    for (int i = 0; i < 10005; ++i)
        b.Stored("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "");
    w.OpenPak(b);
    w.Main->ShowFindResults("f", false);
    TFindResults& results = *w.Main->FindResults();
    QCOMPARE(results.Model()->rowCount(), 10000);
    QCOMPARE(results.Model()->Total(), size_t(10005));
    QCOMPARE(results.FindSummary->text(), QString("10005 entries match; the first 10000 are shown."));
    QCOMPARE(results.Model()->FullName(9999), QByteArray("d3/f9999"));
}

void TestFilter::findResultsCommandsAndPakChanges()
{
    Window w;
    w.OpenPak(FilterPak());
    w.Main->ShowFindResults("e", false);
    TFindResults& results = *w.Main->FindResults();
    FindResultsModel& m = *results.Model();
    // readme.txt, maps/e1m1.bsp, maps/sub/deep.wav
    QCOMPARE(m.rowCount(), 3);

    results.View()->selectionModel()->clearSelection();
    results.View()->selectionModel()->select(m.index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    results.View()->selectionModel()->select(m.index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    results.FindExtractBtn->click();
    QVERIFY(w.Exists("maps/e1m1.bsp"));
    QVERIFY(w.Exists("maps/sub/deep.wav"));
    QVERIFY(!w.Exists("readme.txt"));

    results.View()->setCurrentIndex(m.index(0, 0));
    results.FindPlayViewBtn->click();
    QCOMPARE(w.Launch.Opened.size(), 1);
    QVERIFY(w.Launch.Opened.first().endsWith("vnxt_readme.txt"));

    // A change of the pak searches again: no row is left pointing at a
    // record that moved or went.
    w.Select({"readme.txt"});
    w.Acts().DeleteFileBtn->trigger();
    QVERIFY(!w.Main->Pak().EntryExists("readme.txt"));
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(m.FullName(0), QByteArray("maps/e1m1.bsp"));
    QCOMPARE(results.FindSummary->text(), QString("2 entries match."));
}

QTEST_MAIN(TestFilter)
#include "test_filter.moc"
