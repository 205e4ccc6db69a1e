// Drags out to other programs: the URLs a drop asks for and the files behind
// them (a folder with everything below it), the private folder they are in,
// one extraction per drag, a big drag behind the busy panel that Esc
// cancels, and our own drag dropped on our own window, which moves.
//
// realMouseDrop drags with a real mouse on an X11 display (run by ctest
// under xvfb-run) onto a drop target in another process, which this binary
// becomes when started with --drop-target REPORT.
#include "windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstring>
#include <filesystem>

using testutil::PakBuilder;

namespace {

PakBuilder DragPak()
{
    PakBuilder b;
    b.Stored("readme.txt", "read me")
        .Stored("maps/e1m1.bsp", "bsp one")
        .Stored("maps/sub/deep.wav", "RIFF deep")
        .Stored("config.cfg", "cfg");
    return b;
}

// What lies at each dropped path: "name=bytes" for a file, and for a folder
// each file below it as "folder/rel=bytes", sorted.
QStringList FilesAt(const QList<QUrl>& Urls)
{
    QStringList out;
    for (const QUrl& url : Urls) {
        const QFileInfo top(url.toLocalFile());
        const auto line = [](const QString& Name, const QString& Path) {
            QFile f(Path);
            return Name + "=" + QString::fromUtf8(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
        };
        if (top.isFile()) {
            out << line(top.fileName(), top.filePath());
            continue;
        }
        QDirIterator it(top.filePath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out << line(top.fileName() + "/" + QDir(top.filePath()).relativeFilePath(path), path);
        }
    }
    out.sort();
    return out;
}

// The drag the file list starts for these captions.
std::unique_ptr<QMimeData> DragOf(const Window& W, std::initializer_list<const char*> Captions)
{
    QModelIndexList indexes;
    for (const char* c : Captions)
        indexes << W.List().Model()->index(W.List().Proxy()->SourceRow(W.Row(c)), 0);
    return std::unique_ptr<QMimeData>(W.List().Model()->mimeData(indexes));
}

// The other program: a window that takes drops of files and writes what it
// got into the report, the URLs' paths first.
int RunDropTarget(int argc, char** argv, const QString& Report)
{
    QApplication app(argc, argv);
    struct Target : QWidget {
        QString report;
        void dragEnterEvent(QDragEnterEvent* E) override
        {
            if (E->mimeData()->hasUrls())
                E->acceptProposedAction();
        }
        void dragMoveEvent(QDragMoveEvent* E) override { E->acceptProposedAction(); }
        void dropEvent(QDropEvent* E) override
        {
            const QList<QUrl> urls = E->mimeData()->urls();
            E->setDropAction(Qt::CopyAction);
            E->accept();
            QFile f(report);
            if (f.open(QIODevice::WriteOnly)) {
                QTextStream out(&f);
                for (const QUrl& u : urls)
                    out << "url " << u.toLocalFile() << "\n";
                for (const QString& l : FilesAt(urls))
                    out << l << "\n";
            }
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    } target;
    target.report = Report;
    target.setAcceptDrops(true);
    target.setWindowTitle("drop target");
    target.setGeometry(430, 40, 200, 200);
    target.show();
    QTimer::singleShot(300, [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    QTimer::singleShot(30000, qApp, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

class TestDragOut : public QObject {
    Q_OBJECT
private slots:
    void dropGetsFilesAndFolders();
    void bigDragShowsBusyAndEscCancels();
    void ownDragOnOwnWindowMoves();
    void dragFromAnotherVarnexImports();
    void realMouseDrop();
};

void TestDragOut::dropGetsFilesAndFolders()
{
    Window w;
    w.OpenPak(DragPak());
    std::unique_ptr<QMimeData> drag = DragOf(w, {"readme.txt", "maps"});
    QVERIFY(drag->hasUrls());
    // Nothing is written until a drop asks.
    QVERIFY(w.Session().DragFolder().isEmpty());

    const QList<QUrl> urls = drag->urls();
    QCOMPARE(urls.size(), 2);
    QCOMPARE(QFileInfo(urls[0].toLocalFile()).fileName(), QString("readme.txt"));
    QCOMPARE(QFileInfo(urls[1].toLocalFile()).fileName(), QString("maps"));
    QCOMPARE(FilesAt(urls), QStringList({"maps/e1m1.bsp=bsp one", "maps/sub/deep.wav=RIFF deep", "readme.txt=read me"}));
    // Inside the session's private folder, and nothing beside the pak.
    const QString root = w.Session().DragFolder();
    QVERIFY(urls[0].toLocalFile().startsWith(root + "/"));
    QCOMPARE(std::filesystem::status(root.toStdString()).permissions(), std::filesystem::perms::owner_all);
    QVERIFY(!w.Exists("readme.txt"));
    QVERIFY(w.LogLines().filter("Extract").isEmpty());

    // Asked again, the same drag gives the same files without extracting
    // again; a new drag gets a folder of its own.
    QFile::remove(urls[0].toLocalFile());
    QCOMPARE(drag->urls(), urls);
    QVERIFY(!QFileInfo::exists(urls[0].toLocalFile()));
    const QList<QUrl> again = DragOf(w, {"readme.txt"})->urls();
    QCOMPARE(FilesAt(again), QStringList({"readme.txt=read me"}));
    QVERIFY(again[0] != urls[0]);

    // A folder dragged from the tree arrives the same way; the top level
    // is no folder of its own and offers nothing.
    const QModelIndex maps = w.Child(w.Root(), 0);
    const std::unique_ptr<QMimeData> node(w.Folders().mimeData({maps}));
    QCOMPARE(FilesAt(node->urls()), QStringList({"maps/e1m1.bsp=bsp one", "maps/sub/deep.wav=RIFF deep"}));
    QCOMPARE(std::unique_ptr<QMimeData>(w.Folders().mimeData({w.Root()}))->urls(), QList<QUrl>());

    // The folder goes with the session.
    w.Main.reset();
    QVERIFY(!QFileInfo::exists(root));
}

void TestDragOut::bigDragShowsBusyAndEscCancels()
{
    Window w;
    // 65 zero bytes per command byte: 110.5 MB behind 1.7 MB of stream.
    testutil::Bytes stream(1700000, 127);
    stream.push_back(255);
    PakBuilder b;
    b.Stored("big/a.bin", "small first").Packed("big/z.bin", stream, 65 * 1700000);
    w.OpenPak(b);
    std::unique_ptr<QMimeData> drag = DragOf(w, {"big"});
    w.PostEsc();
    QCOMPARE(drag->urls(), QList<QUrl>());
    QCOMPARE(w.BusyLabel()->text(), QString("Extracting the dragged files (press esc. to cancel)"));
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());
    QCOMPARE(w.LogLines().last(), QString("Action cancelled"));
    // What was written before Esc is gone again.
    QCOMPARE(QDir(w.Session().DragFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({}));
}

void TestDragOut::ownDragOnOwnWindowMoves()
{
    Window w;
    w.OpenPak(DragPak());
    std::unique_ptr<QMimeData> drag = DragOf(w, {"readme.txt"});
    // Even once its files were asked for, our own drag onto a folder of our
    // own tree is a move, not an import of the copy.
    QCOMPARE(drag->urls().size(), 1);
    const QModelIndex maps = w.Child(w.Root(), 0);
    QCOMPARE(w.Folders().NodeName(maps), QByteArray("maps"));
    QVERIFY(w.Folders().dropMimeData(drag.get(), Qt::CopyAction, -1, -1, maps));
    QCOMPARE(w.Main->Pak().RecordCount(), size_t(4));
    QVERIFY(w.Main->Pak().EntryExists("maps/readme.txt"));
    QVERIFY(!w.Main->Pak().EntryExists("readme.txt"));
}

void TestDragOut::dragFromAnotherVarnexImports()
{
    // Another Varnex offers its pak's names beside the files it extracted:
    // the names are of its pak, so here only the files count.
    Window w;
    w.OpenPak(DragPak());
    testutil::TempDir disk;
    testutil::WriteFile(disk / "e1m1.bsp", "theirs");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(disk / "e1m1.bsp"))});
    data.setData(kPakNamesMimeType, EncodePakNames({"readme.txt"}));
    data.setData(kPakSourceMimeType, QByteArray::number(QCoreApplication::applicationPid() + 1));
    QWidget* target = w.List().ActiveView()->viewport();
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(w.Main->Pak().RecordCount(), size_t(5));
    QVERIFY(w.Main->Pak().EntryExists("e1m1.bsp"));
    QVERIFY(w.Main->Pak().EntryExists("readme.txt"));
}

void TestDragOut::realMouseDrop()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X11 display (ctest runs it under xvfb-run)");
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty())
        QSKIP("needs xdotool");
    Window w;
    w.OpenPak(DragPak());
    w.Main->SetViewStyle(TFileListView::vsReport);
    // Both windows fit xvfb-run's default screen of 640 by 480.
    w.Main->setGeometry(10, 40, 400, 360);
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));

    const QString report = QString::fromStdString(w.Dir / "report.txt");
    QProcess target;
    target.start(QCoreApplication::applicationFilePath(), {"--drop-target", report});
    QVERIFY(target.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(target.canReadLine() || target.readAllStandardOutput().contains("ready"), 10000);

    w.Select({"readme.txt", "maps"});
    QAbstractItemView* view = w.List().ActiveView();
    const QModelIndex item = w.List().Proxy()->index(w.Row("readme.txt"), 0);
    view->scrollTo(item);
    const QPoint from = view->viewport()->mapToGlobal(view->visualRect(item).center());
    const QPoint to(520, 140);
    QProcess mouse;
    const auto at = [](const QPoint& P) { return QStringList{"mousemove", QString::number(P.x()), QString::number(P.y())}; };
    QStringList steps = at(from) + QStringList{"sleep", "0.3", "mousedown", "1", "sleep", "0.2"};
    steps += at(from + QPoint(12, 12)) + QStringList{"sleep", "0.2"};
    steps += at(from + QPoint(60, 20)) + QStringList{"sleep", "0.2"};
    steps += at(to) + QStringList{"sleep", "0.4"};
    steps += at(to + QPoint(6, 6)) + QStringList{"sleep", "0.4", "mouseup", "1"};
    mouse.start(xdotool, steps);
    QVERIFY(mouse.waitForStarted());

    // The drag runs in this process's event loop while the mouse moves.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report) && QFileInfo(report).size() > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(target.state() == QProcess::NotRunning, 10000);
    mouse.waitForFinished(5000);
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression("^url ")).size(), 2);
    for (const QString& l : lines.filter(QRegularExpression("^url ")))
        QVERIFY2(l.mid(4).startsWith(w.Session().DragFolder() + "/"), qPrintable(l));
    QCOMPARE(lines.filter(QRegularExpression("^(?!url )")),
             QStringList({"maps/e1m1.bsp=bsp one", "maps/sub/deep.wav=RIFF deep", "readme.txt=read me"}));
    // The pak is as it was: nothing moved, nothing imported.
    QCOMPARE(w.Main->Pak().RecordCount(), size_t(4));
    QVERIFY(w.Main->Pak().EntryExists("readme.txt"));
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--drop-target") == 0)
        return RunDropTarget(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TestDragOut test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_dragout.moc"
