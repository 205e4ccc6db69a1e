// One pak and other programs: the window holds no lock while idle, so each
// command first makes sure the pak on disk is still the one it loaded, and
// holds the pak's lock while it runs (shared to extract, exclusive to change).
// Also a limit on the size of files, which must fail a write, not end the
// editor.
#include "windowfixture.h"

#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testutil::Bytes;
using testutil::PakBuilder;

namespace {

PakBuilder TestPak()
{
    PakBuilder b;
    b.Stored("a.txt", "A").Stored("b.txt", "B").Stored("d1/x.txt", "X");
    return b;
}

// What another program did to the pak.
enum class Other {
    Deleted,       // deleted b.txt through the engine: the file shrank
    RenamedInPlace // renamed b.txt to c.txt with plain writes, size and time kept
};

void ChangeAsAnotherProgram(const std::string& Path, Other How)
{
    if (How == Other::Deleted) {
        testutil::FakeServices s;
        pakfiles::PakArchive other(s);
        QCOMPARE(other.OpenPak(Path), pakfiles::kResultOk);
        QCOMPARE(other.DeleteEntry("b.txt"), pakfiles::kResultOk);
        return;
    }
    struct stat before;
    QCOMPARE(::stat(Path.c_str(), &before), 0);
    Bytes pak = testutil::ReadFile(Path);
    const std::string b = "b.txt";
    auto at = std::search(pak.begin(), pak.end(), b.begin(), b.end());
    QVERIFY(at != pak.end());
    *at = 'c';
    const int fd = ::open(Path.c_str(), O_WRONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, pak.data(), pak.size(), 0), static_cast<ssize_t>(pak.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::futimens(fd, times), 0);
    ::close(fd);
}

// The other program's work, as the engine reads the pak now.
bool Stored(const std::string& Path, const char* Name)
{
    testutil::FakeServices s;
    pakfiles::PakArchive p(s);
    return p.OpenPak(Path) == pakfiles::kResultOk && p.EntryExists(Name);
}

// A handle of another program on the pak, to probe or take its lock.
struct OtherHandle {
    int fd;
    explicit OtherHandle(const std::string& Path) : fd(::open(Path.c_str(), O_RDONLY)) {}
    ~OtherHandle() { ::close(fd); }
    bool TryLock(int Kind) { return ::flock(fd, Kind | LOCK_NB) == 0; }
    void Unlock() { ::flock(fd, LOCK_UN); }
};

struct SharedWindow : Window {
    explicit SharedWindow(ScriptedPrompter* P = nullptr) : Window(QString(), P)
    {
        OpenPak(TestPak());
        Main->resize(900, 600);
        Main->show();
        testutil::WriteFile(Dir / "src/new.txt", "new");
    }
    Bytes PakBytes() const { return testutil::ReadFile(PakPath()); }
    QByteArray DiskFile(const std::string& Name) const { return QByteArray::fromStdString(Dir / ("src/" + Name)); }
};

using Command = std::function<void(SharedWindow&)>;

// Each command from where the window starts it.
const std::map<QString, Command>& Commands()
{
    static const std::map<QString, Command> commands = {
        {"delete", [](SharedWindow& w) { w.Select({"a.txt"}); w.Acts().DeleteFileBtn->trigger(); }},
        {"rename", [](SharedWindow& w) {
             w.Select({"a.txt"});
             w.Prompt.InputAnswers.enqueue(QString("r.txt"));
             w.Acts().Rename1->trigger();
         }},
        {"import", [](SharedWindow& w) { w.Session().ImportFiles({w.DiskFile("new.txt")}, {"new.txt"}); }},
        {"drop move", [](SharedWindow& w) { w.Session().MoveNames({"a.txt"}, "d1/"); }},
        {"refresh", [](SharedWindow& w) { w.Acts().Refresh1->trigger(); }},
        {"extract selected", [](SharedWindow& w) { w.Select({"a.txt"}); w.Acts().ExtractFilesBtn->trigger(); }},
        {"extract folder", [](SharedWindow& w) { w.Acts().ExtractDirBtn->trigger(); }},
        {"extract all", [](SharedWindow& w) { w.Acts().ExtractAllBtn->trigger(); }},
        {"double click", [](SharedWindow& w) { w.Select({"a.txt"}); emit w.List().ItemDoubleClicked(); }},
        {"view", [](SharedWindow& w) { w.Select({"a.txt"}); w.Acts().ViewFileBtn->trigger(); }},
    };
    return commands;
}

bool Reads(const QString& Command)
{
    return Command.startsWith("extract") || Command == "double click" || Command == "view";
}

// True when the command did its work on the pak as it is now.
bool DidItsWork(const QString& Command, SharedWindow& W)
{
    const std::string pak = W.PakPath();
    if (Command == "delete")
        return !Stored(pak, "a.txt");
    if (Command == "rename")
        return Stored(pak, "r.txt");
    if (Command == "import")
        return Stored(pak, "new.txt");
    if (Command == "drop move")
        return Stored(pak, "d1/a.txt");
    if (Command == "view")
        return W.Launch.Opened.size() == 1;
    if (Command == "refresh")
        return true;
    return W.Exists("a.txt");
}

} // namespace

class TestSharedPak : public QObject {
    Q_OBJECT
private slots:
    void commandAfterAnotherProgramChangedThePak_data();
    void commandAfterAnotherProgramChangedThePak();
    void aWriteBehindTheLockIsCaughtBeforeItIsOverwritten();
    void extractionHoldsASharedLock_data();
    void extractionHoldsASharedLock();
    void aPakInUseIsNeitherReadNorChanged();
    void aPakRemovedByAnotherProgramIsClosed();
    void aFileSizeLimitFailsTheWriteInsteadOfEndingTheEditor();
};

void TestSharedPak::commandAfterAnotherProgramChangedThePak_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("inPlace");  // Other::RenamedInPlace, else Other::Deleted
    for (const auto& [name, run] : Commands()) {
        QTest::newRow(qPrintable(name + ", deleted")) << name << false;
        QTest::newRow(qPrintable(name + ", renamed in place")) << name << true;
    }
}

void TestSharedPak::commandAfterAnotherProgramChangedThePak()
{
    QFETCH(QString, command);
    QFETCH(bool, inPlace);
    const Other how = inPlace ? Other::RenamedInPlace : Other::Deleted;
    SharedWindow w;
    ChangeAsAnotherProgram(w.PakPath(), how);
    const Bytes theirs = w.PakBytes();

    Commands().at(command)(w);

    // Nothing of the other program's work is written over, nothing is
    // asked, nothing is read from the old directory.
    QCOMPARE(w.PakBytes(), theirs);
    QVERIFY(w.Prompt.Questions.isEmpty());
    QVERIFY(!w.Exists("a.txt"));
    QVERIFY(w.Launch.Opened.isEmpty());
    const QString said = QString::fromStdString(w.PakPath()) +
                         " was changed by another program since it was loaded; it has been loaded again and " +
                         (Reads(command) ? "nothing was extracted" : "the change was not made");
    QCOMPARE(w.Prompt.Errors, QStringList{said});
    QVERIFY(w.LogLines().contains(said));
    // The window shows the pak as the other program left it.
    QCOMPARE(w.Main->CurrentPakDir(), QByteArray());
    QCOMPARE(w.Row("b.txt"), -1);
    QCOMPARE(w.Row("c.txt") >= 0, how == Other::RenamedInPlace);

    // Asked again, the command works on that pak and keeps what it holds.
    Commands().at(command)(w);
    QCOMPARE(w.Prompt.Errors.size(), 1);
    QVERIFY(DidItsWork(command, w));
    QVERIFY(!Stored(w.PakPath(), "b.txt"));
    QCOMPARE(Stored(w.PakPath(), "c.txt"), how == Other::RenamedInPlace);
}

void TestSharedPak::aWriteBehindTheLockIsCaughtBeforeItIsOverwritten()
{
    // A program that takes no lock writes while the delete asks its
    // question; the change holds the pak to itself, as far as locks go.
    ProbingPrompter prompt;
    SharedWindow w(&prompt);
    Bytes theirs;
    bool othersShut = false;
    prompt.OnQuestion = [&] {
        OtherHandle other(w.PakPath());
        othersShut = !other.TryLock(LOCK_SH);
        ChangeAsAnotherProgram(w.PakPath(), Other::RenamedInPlace);
        theirs = w.PakBytes();
    };
    w.Select({"a.txt"});
    w.Acts().DeleteFileBtn->trigger();

    QVERIFY(othersShut);
    QCOMPARE(prompt.Questions.size(), 1);
    QCOMPARE(w.PakBytes(), theirs);
    QCOMPARE(prompt.Errors.size(), 1);
    QVERIFY2(prompt.Errors[0].contains("another program has changed it"), qPrintable(prompt.Errors[0]));
    QVERIFY(w.LogLines().contains(QString::fromStdString(w.PakPath()) +
                                  " was changed by another program since it was loaded; it has been loaded again"));
    QVERIFY(w.Row("c.txt") >= 0);
    QVERIFY(w.Row("a.txt") >= 0);
}

void TestSharedPak::extractionHoldsASharedLock_data()
{
    QTest::addColumn<QString>("command");
    for (const char* c : {"extract selected", "extract folder", "extract all", "double click"})
        QTest::newRow(c) << QString(c);
}

void TestSharedPak::extractionHoldsASharedLock()
{
    QFETCH(QString, command);
    ProbingPrompter prompt;
    SharedWindow w(&prompt);
    testutil::WriteFile(w.Dir / "a.txt", "old");
    int asked = 0;
    bool writerShut = false, readerLetIn = false;
    prompt.OnQuestion = [&] {
        ++asked;
        OtherHandle other(w.PakPath());
        writerShut = !other.TryLock(LOCK_EX);
        readerLetIn = other.TryLock(LOCK_SH);
    };
    Commands().at(command)(w);

    QCOMPARE(asked, 1);  // the overwrite question of a.txt
    QVERIFY(writerShut);
    QVERIFY(readerLetIn);
    QCOMPARE(testutil::ReadFile(w.Dir / "a.txt"), testutil::B("A"));
    QVERIFY(prompt.Errors.isEmpty());
    // Let go when the run is over.
    OtherHandle after(w.PakPath());
    QVERIFY(after.TryLock(LOCK_EX));
}

void TestSharedPak::aPakInUseIsNeitherReadNorChanged()
{
    struct Case {
        const char* command;
        int othersLock;
    } cases[] = {{"extract all", LOCK_EX}, {"delete", LOCK_SH}, {"import", LOCK_SH}};
    for (const Case& c : cases) {
        SharedWindow w;
        const Bytes before = w.PakBytes();
        OtherHandle other(w.PakPath());
        QVERIFY(other.TryLock(c.othersLock));
        Commands().at(c.command)(w);
        const QString inUse =
            QString::fromStdString(w.PakPath()) + " is in use by another program; try again when it is done";
        QCOMPARE(w.Prompt.Errors, QStringList{inUse});
        QVERIFY(w.Prompt.Questions.isEmpty());
        QCOMPARE(w.PakBytes(), before);
        QVERIFY(!w.Exists("a.txt"));
        // Once the other program is done, the command goes through.
        other.Unlock();
        Commands().at(c.command)(w);
        QCOMPARE(w.Prompt.Errors.size(), 1);
        QVERIFY2(DidItsWork(c.command, w), c.command);
    }
}

void TestSharedPak::aPakRemovedByAnotherProgramIsClosed()
{
    SharedWindow w;
    QCOMPARE(::unlink(w.PakPath().c_str()), 0);
    w.Select({"a.txt"});
    w.Acts().DeleteFileBtn->trigger();
    QCOMPARE(w.Prompt.Errors,
             (QStringList{"File not found", QString::fromStdString(w.PakPath()) +
                                                " was changed by another program since it was loaded; it cannot be "
                                                "loaded again and the change was not made"}));
    QVERIFY(!w.Session().IsOpen());
    QVERIFY(!w.Acts().DeleteFileBtn->isEnabled());
    QCOMPARE(w.List().Count(), 0);
    QVERIFY(!w.Exists("test.pak"));
}

void TestSharedPak::aFileSizeLimitFailsTheWriteInsteadOfEndingTheEditor()
{
    // The editor itself must ignore the signal that the limit sends.
    std::signal(SIGXFSZ, SIG_DFL);
    SharedWindow w;
    const Bytes before = w.PakBytes();
    testutil::WriteFile(w.Dir / "src/big.bin", Bytes(256 * 1024, 7));
    rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool stored = w.Session().ImportFiles({w.DiskFile("big.bin")}, {"big.bin"}).has_value();
    ::setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(!stored);
    QVERIFY(!w.Prompt.Errors.isEmpty());
    // A limit on the size of files is met as a full disk is: refused while
    // the pak is whole.
    const QString pak = QString::fromStdString(w.PakPath());
    QCOMPARE(w.Prompt.Errors[0], "Cannot change " + pak + ": the disk is full; " + pak + " is as it was");
    QCOMPARE(w.PakBytes(), before);
    QVERIFY(!pakfiles::FileExists(pakfiles::JournalPath(w.PakPath())));
    QVERIFY(w.Session().IsOpen());
    // The window goes on working.
    QVERIFY(w.Session().ImportFiles({w.DiskFile("new.txt")}, {"new.txt"}));
    QVERIFY(Stored(w.PakPath(), "new.txt"));
}

QTEST_MAIN(TestSharedPak)
#include "test_sharedpak.moc"
