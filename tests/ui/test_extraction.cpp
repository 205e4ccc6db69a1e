// The extraction commands: what each writes, the silenced log of the folder
// commands, cancelling with Esc, errors, the busy panel and held input.
#include "platform/keyboard.h"
#include "windowfixture.h"

#include <filesystem>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using testutil::PakBuilder;

namespace {

// Top level: a.txt, d1 (x.txt, sub (y.txt)), d2 (z.txt), b.txt
PakBuilder TestPak()
{
    PakBuilder b;
    b.Stored("a.txt", "A").Stored("d1/x.txt", "X").Stored("d1/sub/y.txt", "Y").Stored("d2/z.txt", "Z").Stored("b.txt",
                                                                                                                "B");
    return b;
}

const std::vector<std::string> kAll = {"a.txt", "d1/x.txt", "d1/sub/y.txt", "d2/z.txt", "b.txt"};

std::vector<std::string> Extracted(const Window& W)
{
    std::vector<std::string> out;
    for (const std::string& n : kAll)
        if (W.Exists(n))
            out.push_back(n);
    return out;
}

// Holds Esc down on the X11 display (a key press through the XTEST
// extension, as from the keyboard) and lets it go again at the end.
struct EscHeldOnDisplay {
    EscHeldOnDisplay() { Ok = QProcess::execute("xdotool", {"keydown", "Escape"}) == 0; }
    ~EscHeldOnDisplay() { QProcess::execute("xdotool", {"keyup", "Escape"}); }
    EscHeldOnDisplay(const EscHeldOnDisplay&) = delete;
    EscHeldOnDisplay& operator=(const EscHeldOnDisplay&) = delete;
    bool Ok = false;
};

} // namespace

class TestExtraction : public QObject {
    Q_OBJECT
private slots:
    void selectedItemsInListOrder();
    void folderCommandsAreSilent();
    void extractAllLogsEachFile();
    void manyBadEntriesAreNamedAHundredTimes();
    void escCancels();
    void escHeldBeforeRun();
    void errorEndsRunAndLeavesWindowUsable();
    void skippedEntriesAreNamedInOneBox();
    void corruptAndSameFileEntriesAreLeftOut();
    void inputHeldDuringRun();
    void progressMoves();
};

void TestExtraction::selectedItemsInListOrder()
{
    Window w;
    w.OpenPak(TestPak());
    w.Select({"b.txt", "d1", "a.txt"});
    w.Acts().ExtractFilesBtn->trigger();
    QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt", "d1/x.txt", "d1/sub/y.txt", "b.txt"}));
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
    QVERIFY(w.BusyLabel()->text().isEmpty());  // no busy panel for this command
    // Its folder's log lines are not silenced, and come in list order.
    const QStringList log = w.LogLines();
    QVERIFY(log.contains("Extracting directory d1/"));
    QVERIFY(log.indexOf("Extracting directory d1/") > 0);
    QVERIFY(w.Prompt.Errors.isEmpty());

    // The same command from both context menus.
    Window v;
    v.OpenPak(TestPak());
    v.Select({"a.txt"});
    v.Acts().Extract2->trigger();
    v.Select({"b.txt", "d2"});
    v.Acts().Extract2->trigger();
    QCOMPARE(Extracted(v), std::vector<std::string>({"a.txt", "d2/z.txt", "b.txt"}));
}

void TestExtraction::folderCommandsAreSilent()
{
    Window w;
    w.OpenPak(TestPak());
    const QStringList before = w.LogLines();

    w.Select({"d1"});
    w.Acts().Extract2->trigger();
    QCOMPARE(Extracted(w), std::vector<std::string>({"d1/x.txt", "d1/sub/y.txt"}));
    QCOMPARE(w.BusyLabel()->text(), QString("Extracting directory d1/ (press esc. to cancel)"));
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
    QCOMPARE(w.LogLines(), before);
    QVERIFY(w.Session().MessagesEnabled);

    // In a sub-folder the path is the current folder's.
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));  // d1
    w.Select({"sub"});
    w.Acts().Extract2->trigger();
    QCOMPARE(w.BusyLabel()->text(), QString("Extracting directory d1/sub/ (press esc. to cancel)"));

    // The current folder at the top level: everything, two blanks in the text.
    w.Tree().setCurrentIndex(w.Root());
    w.Acts().Extractcurrentdirectory1->trigger();
    QCOMPARE(Extracted(w), kAll);
    QCOMPARE(w.BusyLabel()->text(), QString("Extracting directory  (press esc. to cancel)"));
    QCOMPARE(w.LogLines(), before);
}

void TestExtraction::extractAllLogsEachFile()
{
    Window w;
    w.OpenPak(TestPak());
    const int before = w.LogLines().size();
    w.Acts().ExtractAllBtn->trigger();
    QCOMPARE(Extracted(w), kAll);
    QCOMPARE(w.BusyLabel()->text(), QString("Extracting all files (press esc. to cancel)"));
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
    QVERIFY(w.LogLines().size() > before);
    QVERIFY(!w.LogLines().contains("Action cancelled"));
}

// A pak of many entries left out for one cause must not flood the Messages
// pane: the first hundred are logged, one line counts the rest, and the box
// counts them all.
void TestExtraction::manyBadEntriesAreNamedAHundredTimes()
{
    Window w;
    PakBuilder pak = TestPak();
    for (int i = 0; i < 150; ++i)
        pak.Stored("../bad" + std::to_string(i), "x");
    w.OpenPak(pak);
    w.Acts().ExtractAllBtn->trigger();
    QCOMPARE(Extracted(w), kAll);
    const QStringList lines = w.LogLines();
    QCOMPARE(lines.filter(QRegularExpression("^Refused to extract ")).size(), 100);
    QVERIFY(lines.contains("... and 50 more entries with the same problem"));
    QCOMPARE(w.Prompt.Errors.size(), 1);
    QVERIFY(w.Prompt.Errors[0].startsWith("150 entries were not extracted:\n../bad0: "));
    QVERIFY(w.Prompt.Errors[0].endsWith("\nand 140 more"));
}

void TestExtraction::escCancels()
{
    {
        // A folder command stops after the first entry and says so, once.
        Window w;
        w.OpenPak(TestPak());
        const QStringList before = w.LogLines();
        w.PostEsc();
        w.Acts().ExtractDirBtn->trigger();
        QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt"}));
        QCOMPARE(w.LogLines(), before + QStringList({"Action cancelled"}));
        // The next run is not cancelled by the old press.
        w.Acts().ExtractDirBtn->trigger();
        QCOMPARE(Extracted(w), kAll);
        QCOMPARE(w.LogLines(), before + QStringList({"Action cancelled"}));
    }
    {
        // "Extract all" stops the same way and reports nothing.
        Window w;
        w.OpenPak(TestPak());
        w.PostEsc();
        w.Acts().Extractall1->trigger();
        QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt"}));
        QVERIFY(!w.LogLines().contains("Action cancelled"));
    }
    {
        // Esc inside the first selected folder skips every later selected item.
        Window w;
        w.OpenPak(TestPak());
        w.Select({"d1", "d2", "b.txt"});
        w.PostEsc();
        w.Acts().ExtractFilesBtn->trigger();
        QCOMPARE(Extracted(w), std::vector<std::string>({"d1/x.txt"}));
        QVERIFY(!w.LogLines().contains("Action cancelled"));
    }
    {
        // Without a folder in the selection Esc has no effect.
        Window w;
        w.OpenPak(TestPak());
        w.Select({"a.txt", "b.txt"});
        w.PostEsc();
        w.Acts().ExtractFilesBtn->trigger();
        QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt", "b.txt"}));
    }
}

// Esc held down since before the run: no press reaches the window, yet the
// runs stop after their first entry, as they do when Esc comes during them.
// Needs an X11 display; ctest runs it on a virtual one (ui_esc_held_x11).
void TestExtraction::escHeldBeforeRun()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X11 display");
    QCOMPARE(EscapeHeldDown(), std::optional<bool>(false));
    {
        EscHeldOnDisplay esc;
        QVERIFY(esc.Ok);
        QTRY_COMPARE(EscapeHeldDown(), std::optional<bool>(true));

        Window w;
        w.OpenPak(TestPak());
        const QStringList before = w.LogLines();
        w.Acts().ExtractDirBtn->trigger();
        QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt"}));
        QCOMPARE(w.LogLines(), before + QStringList({"Action cancelled"}));

        Window v;
        v.OpenPak(TestPak());
        v.Acts().Extractall1->trigger();
        QCOMPARE(Extracted(v), std::vector<std::string>({"a.txt"}));
    }
    QTRY_COMPARE(EscapeHeldDown(), std::optional<bool>(false));
    Window w;
    w.OpenPak(TestPak());
    w.Acts().Extractall1->trigger();
    QCOMPARE(Extracted(w), kAll);
}

void TestExtraction::errorEndsRunAndLeavesWindowUsable()
{
    Window w;
    w.OpenPak(TestPak());
    const QStringList before = w.LogLines();
    w.Select({"d1"});
    // No file may grow (a limit on file size, as good as a full disk):
    // writing the first file fails.
    rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    w.Acts().Extract2->trigger();
    ::setrlimit(RLIMIT_FSIZE, &old);
    QCOMPARE(w.Prompt.Errors.size(), 1);
    QVERIFY2(w.Prompt.Errors[0].contains("File too large"), qPrintable(w.Prompt.Errors[0]));
    QVERIFY(!w.Exists("d1/x.txt"));
    QVERIFY(w.Session().MessagesEnabled);
    QVERIFY(!w.Session().Busy());
    QCOMPARE(w.LogLines(), before);
    // The panel stays until it is clicked.
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isHidden());
    QTest::mouseClick(w.Child<QFrame>("BusyPanel"), Qt::LeftButton);
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());

    // The next command runs and logs again.
    w.Select({"d2"});
    w.Acts().ExtractFilesBtn->trigger();
    QVERIFY(w.Exists("d2/z.txt"));
    QVERIFY(w.LogLines().size() > before.size());
}

void TestExtraction::corruptAndSameFileEntriesAreLeftOut()
{
    Window w;
    // A packed stream that ends too early, and "./a.txt" that would replace
    // a.txt when both are selected: each is named, the rest extracted.
    PakBuilder pak = TestPak();
    pak.Packed("d1/bad.bin", {0x01, 'a', 'b', 0xFF}, 5);
    pak.Stored("./a.txt", "other");
    w.OpenPak(pak);
    w.Select({"a.txt", "d1", "."});
    w.Acts().ExtractFilesBtn->trigger();
    QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt", "d1/x.txt", "d1/sub/y.txt"}));
    QVERIFY(!w.Exists("d1/bad.bin"));
    QVERIFY(testutil::ReadFile(w.Dir / "a.txt") == testutil::B("A"));
    QCOMPARE(w.Prompt.Errors.size(), 1);
    const QString box = w.Prompt.Errors[0];
    QVERIFY(box.startsWith("2 entries were not extracted:"));
    QVERIFY(box.contains("d1/bad.bin: the entry is corrupt: "));
    QVERIFY(box.contains("./a.txt: it extracts to the same file as a.txt"));
}

void TestExtraction::skippedEntriesAreNamedInOneBox()
{
    Window w;
    w.OpenPak(TestPak());
    // A plain file where the folder d1 has to be made: its entries are left
    // out, the run goes on, and one box at the end names them.
    testutil::WriteFile(w.Dir / "d1", "in the way");
    w.Select({"a.txt", "d1", "d2"});
    w.Acts().ExtractFilesBtn->trigger();
    QCOMPARE(Extracted(w), std::vector<std::string>({"a.txt", "d2/z.txt"}));
    QCOMPARE(w.Prompt.Errors.size(), 1);
    const QString box = w.Prompt.Errors[0];
    QVERIFY(box.startsWith("2 entries were not extracted:"));
    QVERIFY(box.contains("d1/x.txt: " + QString::fromStdString(w.Dir / "d1") + " is not a folder"));
    QVERIFY(box.contains("d1/sub/y.txt: "));

    // The same from the folder command, whose log is silent, and from a
    // double-click on one file; a run that leaves nothing out shows no box.
    w.Select({"d1"});
    w.Acts().Extract2->trigger();
    QCOMPARE(w.Prompt.Errors.size(), 2);
    QVERIFY(w.Prompt.Errors[1].contains("d1/sub/y.txt"));
    QVERIFY(!w.Session().Busy());
    QVERIFY(w.Child<QFrame>("BusyPanel")->isHidden());
    std::filesystem::create_directory(w.Dir / "b.txt");
    w.Select({"b.txt"});
    emit w.List().ItemDoubleClicked();
    QCOMPARE(w.Prompt.Errors.size(), 3);
    QCOMPARE(w.Prompt.Errors[2], "b.txt was not extracted: " + QString::fromStdString(w.Dir / "b.txt") + " is a folder");
    w.Select({"d2"});
    w.Acts().ExtractFilesBtn->trigger();
    QCOMPARE(w.Prompt.Errors.size(), 3);
}

void TestExtraction::inputHeldDuringRun()
{
    ProbingPrompter prompt;
    Window w(QString(), &prompt);
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    w.OpenPak(TestPak());
    testutil::WriteFile(w.Dir / "d1/x.txt", "old");  // makes the overwrite question come
    w.Tree().setCurrentIndex(w.Child(w.Root(), 0));  // d1

    bool busyInside = false;
    prompt.OnQuestion = [&] {
        busyInside = w.Session().Busy();
        // A click on "Up One Level" and a key for the list arrive meanwhile.
        QWidget* up = w.Child<QToolBar>("ToolBar1")->findChild<QToolButton*>("DirUpBtn");
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), up->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), up->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(up, &press);
        QCoreApplication::sendEvent(up, &release);
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(w.List().ActiveView(), &end);
    };
    w.Acts().ExtractDirBtn->trigger();
    QVERIFY(busyInside);
    QCOMPARE(prompt.Questions.size(), 1);
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray("d1/"));
    QCOMPARE(testutil::ReadFile(w.Dir / "d1/x.txt"), testutil::B("X"));
    QVERIFY(!w.Session().Busy());

    // Once the run is over, the same click works.
    QTest::mouseClick(w.Child<QToolBar>("ToolBar1")->findChild<QToolButton*>("DirUpBtn"), Qt::LeftButton);
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());
}

void TestExtraction::progressMoves()
{
    PakBuilder b;
    for (int i = 0; i < 20; ++i)
        b.Stored("f/" + std::to_string(i) + ".txt", "x");
    Window w;
    w.OpenPak(b);
    QList<int> seen;
    QObject::connect(w.Child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int v) { seen << v; });
    w.Acts().Extractall1->trigger();
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen.last(), 100);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    seen.clear();
    w.Acts().ExtractDirBtn->trigger();
    QCOMPARE(seen.value(0), 0);  // starts empty
    QCOMPARE(seen.last(), 100);
}

QTEST_MAIN(TestExtraction)
#include "test_extraction.moc"
