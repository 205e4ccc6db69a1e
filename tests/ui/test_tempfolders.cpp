// The private temporary folders after a run that did not close normally: a
// termination signal ends the event loop, so the folders go as on Exit, and
// a later start removes what a killed or crashed run left behind.
#include "platform/tempfolders.h"
#include "windowfixture.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

// The id of a process that has ended and been reaped.
qint64 EndedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void MakeFolder(const QString& Path)
{
    QVERIFY(QDir().mkpath(Path + "/sub"));
    QFile f(Path + "/sub/copy.wal");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("bytes");
}

} // namespace

class TestTempFolders : public QObject {
    Q_OBJECT
private slots:
    void staleFoldersOfEndedRunsGo();
    void foldersCarryTheProcessId();
    void terminationSignalEndsTheLoopAndTheFoldersGo();
    void editorEndsOnSigtermAndClearsAtStart();
};

void TestTempFolders::staleFoldersOfEndedRunsGo()
{
    TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    const QString ended = QString::number(EndedPid());
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QString outside = QString::fromStdString(dir / "outside");
    MakeFolder(outside);

    const QStringList gone = {"varnex-drag-" + ended + "-aB3dE9", "varnex-view-" + ended + "-Zz0000"};
    const QStringList kept = {
        "varnex-drag-" + self + "-aaaaaa",  // this run's
        "varnex-drag-1-bbbbbb",             // a process that exists
        "varnex-drag-" + ended + "-link00", // a symlink, below
        "varnex-view-" + ended + "-file00", // a file, below
        "varnex-drag-cccccc",               // no process id
        "varnex-drag-" + ended + "-toolongname",
        "other-drag-" + ended + "-dddddd",
    };
    for (const QString& name : gone)
        MakeFolder(root + "/" + name);
    for (const QString& name : kept) {
        if (name.endsWith("link00"))
            QVERIFY(QFile::link(outside, root + "/" + name));
        else if (name.endsWith("file00")) {
            QFile f(root + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else
            MakeFolder(root + "/" + name);
    }
    // Another user's folder stays, whoever's process it was.
    const bool root_user = ::geteuid() == 0;
    const QString foreign = "varnex-view-" + ended + "-other0";
    if (root_user) {
        MakeFolder(root + "/" + foreign);
        QCOMPARE(::lchown(QFile::encodeName(root + "/" + foreign).constData(), 65534, 65534), 0);
    }

    QCOMPARE(RemoveStaleTempFolders(root), 2);
    for (const QString& name : gone)
        QVERIFY2(!QFileInfo::exists(root + "/" + name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(QFileInfo(root + "/" + name).exists() || QFileInfo(root + "/" + name).isSymLink(), qPrintable(name));
    // The link's target is untouched.
    QVERIFY(QFileInfo::exists(outside + "/sub/copy.wal"));
    if (root_user)
        QVERIFY(QFileInfo::exists(root + "/" + foreign + "/sub/copy.wal"));
    QCOMPARE(RemoveStaleTempFolders(QString()), 0);
}

void TestTempFolders::foldersCarryTheProcessId()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QCOMPARE(PrivateTempTemplate("/tmp", "view"), "/tmp/varnex-view-" + pid + "-XXXXXX");
    Window w;
    PakBuilder b;
    b.Stored("readme.txt", "read me");
    w.OpenPak(b);
    QCOMPARE(w.Session().ExtractForDrag({"readme.txt"}).size(), 1);
    QVERIFY2(QFileInfo(w.Session().DragFolder()).fileName().startsWith("varnex-drag-" + pid + "-"),
             qPrintable(w.Session().DragFolder()));
}

void TestTempFolders::terminationSignalEndsTheLoopAndTheFoldersGo()
{
    // As the editor's main does: the signal ends the event loop, and the
    // window (with its session) goes after it.
    Window w;
    PakBuilder b;
    b.Stored("readme.txt", "read me");
    w.OpenPak(b);
    QCOMPARE(w.Session().ExtractForDrag({"readme.txt"}).size(), 1);
    const QString folder = w.Session().DragFolder();
    QVERIFY(QFileInfo::exists(folder));

    int seen = 0;
    QuitOnTerminationSignals([&seen](int Signal) {
        seen = Signal;
        QCoreApplication::exit(128 + Signal);
    });
    QEventLoop loop;
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(-2); });
    QCOMPARE(loop.exec(), 128 + SIGTERM);
    QCOMPARE(seen, SIGTERM);
    w.Main.reset();
    QVERIFY(!QFileInfo::exists(folder));
}

void TestTempFolders::editorEndsOnSigtermAndClearsAtStart()
{
#ifndef VARNEX_EXE
    QSKIP("the editor is not built");
#else
    TempDir dir;
    const QString tmp = QString::fromStdString(dir / "tmp");
    const QString stale = tmp + "/varnex-drag-" + QString::number(EndedPid()) + "-aaaaaa";
    MakeFolder(stale);
    QProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(dir.Path()));
    editor.setProcessEnvironment(env);
    editor.start(VARNEX_EXE, {});
    QVERIFY(editor.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stale), 20000);
    // The window is up and its loop runs once it has painted; give it time.
    QTest::qWait(1500);
    ::kill(pid_t(editor.processId()), SIGTERM);
    QVERIFY(editor.waitForFinished(20000));
    // Ended through its event loop, not by the signal.
    QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(editor.exitCode(), 128 + SIGTERM);
    QCOMPARE(QDir(tmp).entryList({"varnex-*"}, QDir::AllEntries), QStringList());
#endif
}

QTEST_MAIN(TestTempFolders)
#include "test_tempfolders.moc"
