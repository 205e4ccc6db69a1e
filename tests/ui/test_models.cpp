// The item models on their own, over a session without a window: Qt's model
// checks through open, navigation, rebuild and close, and what drags carry
// and drops hand to the session.
#include "windowfixture.h"

#include "models/filelistproxy.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <vector>

using testutil::PakBuilder;

namespace {

// Takes drops and records them instead of importing or moving.
class RecordingSession : public PakSession {
public:
    using PakSession::PakSession;
    QStringList Calls;
    bool ImportPaths(const QStringList& DiskPaths, const QByteArray& TargetDir) override
    {
        Calls << "import " + DiskPaths.join(',') + " -> " + QString::fromUtf8(TargetDir);
        return true;
    }
    bool MoveNames(const QList<QByteArray>& Names, const QByteArray& TargetDir) override
    {
        QStringList names;
        for (const QByteArray& n : Names)
            names << QString::fromUtf8(n.toHex());
        Calls << "move " + names.join(',') + " -> " + QString::fromUtf8(TargetDir.toHex());
        return true;
    }
    void DropNamesOff(const QList<QByteArray>& Names, DropSpot Spot) override
    {
        QStringList names;
        for (const QByteArray& n : Names)
            names << QString::fromUtf8(n.toHex());
        Calls << QString(Spot == DropSpot::FileItem ? "on a file " : "nowhere ") + names.join(',');
    }
};

QString Hex(const QByteArray& B)
{
    return QString::fromUtf8(B.toHex());
}

struct Models {
    testutil::TempDir Dir;
    ScriptedPrompter Prompt;
    RecordingLauncher Launch;
    RecordingPlayer Player;
    ImageList Small{16}, Large{32};
    RecordingSession Session{Prompt, Launch, Player};
    FolderModel Folders{Session, Small};
    FileListModel Files{Session, Small, Large};
    QAbstractItemModelTester FolderCheck{&Folders, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester FileCheck{&Files, QAbstractItemModelTester::FailureReportingMode::QtTest};

    Models()
    {
        for (int i = 0; i < 14; ++i) {
            Small.Add(QIcon(QPixmap(16, 16)));
            Large.Add(QIcon(QPixmap(32, 32)));
        }
    }
    bool Open(const PakBuilder& Pak)
    {
        const std::string path = Dir / "m.pak";
        Pak.WriteTo(path);
        const bool open = Session.Open(QString::fromStdString(path));
        Files.SetFolder("");
        return open;
    }
    // Every node of the folder model, depth first, so the checks see them all.
    int Walk(const QModelIndex& Node = QModelIndex())
    {
        int n = 0;
        for (int r = 0; r < Folders.rowCount(Node); ++r)
            n += 1 + Walk(Folders.index(r, 0, Node));
        return n;
    }
};

PakBuilder ExamplePak()
{
    PakBuilder b;
    b.Stored("readme.txt", "r").Stored("maps/e1m1.bsp", "1").Stored("pics/a.wal", "a").Stored("maps/sub/x.bsp", "x")
        .Stored("maps", "file named like the folder").Stored("q\xff/b.txt", "b");
    return b;
}

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private slots:
    void passModelChecksThroughALife();
    void namesEncodeByteForByte();
    void dragsCarryRawNames();
    void dropsGoToTheSession();
    void proxyKeepsTheModelsOrder();
    void rowsKnowTheirRecordsAndWidestCaptions();
    void foldersFoundByPathAndRecord();
};

void TestModels::passModelChecksThroughALife()
{
    Models m;
    QCOMPARE(m.Folders.rowCount(), 0);
    QVERIFY(m.Open(ExamplePak()));
    QCOMPARE(m.Walk(), 5);  // "/", maps, sub, pics, q\xff
    QCOMPARE(m.Folders.NodePakDir(m.Folders.index(0, 0, m.Folders.index(0, 0, m.Folders.Root()))),
             QByteArray("maps/sub/"));
    QCOMPARE(m.Files.rowCount(), 5);
    for (const QByteArray& folder : {QByteArray("maps/"), QByteArray("maps/sub/"), QByteArray("nothing/"),
                                     QByteArray("q\xff/"), QByteArray()})
        m.Files.SetFolder(folder);
    QCOMPARE(m.Files.rowCount(), 5);
    QCOMPARE(m.Files.index(4, 1).data(RawNameRole).toByteArray(), QByteArray());  // a folder has no sub-items

    // A rebuild and a close reset both models; the file list empties with the tree.
    m.Session.Refresh();
    QCOMPARE(m.Files.rowCount(), 0);
    QCOMPARE(m.Walk(), 5);
    m.Session.Close();
    QCOMPARE(m.Folders.rowCount(), 0);
    QCOMPARE(m.Files.rowCount(), 0);

    // An empty pak: the bare top level.
    QVERIFY(m.Open(PakBuilder()));
    QCOMPARE(m.Walk(), 1);
    QCOMPARE(m.Files.rowCount(), 0);
}

void TestModels::namesEncodeByteForByte()
{
    const QList<QByteArray> names = {"a b/c.txt", "x\xff\x01/", "", "maps/sub/"};
    QCOMPARE(DecodePakNames(EncodePakNames(names)), names);
    // A torn tail is no name.
    QCOMPARE(DecodePakNames(QByteArray("one\0two", 7)), QList<QByteArray>({"one"}));
}

void TestModels::dragsCarryRawNames()
{
    Models m;
    QVERIFY(m.Open(ExamplePak()));
    QVERIFY(m.Files.mimeTypes().contains(kPakNamesMimeType));
    // Top level: readme.txt, maps (folder), pics, maps (file), q\xff.
    QModelIndexList rows = {m.Files.index(4, 0), m.Files.index(0, 2), m.Files.index(0, 0), m.Files.index(3, 0),
                            m.Files.index(1, 3)};
    std::unique_ptr<QMimeData> mime(m.Files.mimeData(rows));
    QCOMPARE(DecodePakNames(mime->data(kPakNamesMimeType)),
             QList<QByteArray>({"readme.txt", "maps/", "maps", "q\xff/"}));

    m.Files.SetFolder("maps/");
    mime.reset(m.Files.mimeData({m.Files.index(1, 0), m.Files.index(0, 0)}));
    QCOMPARE(DecodePakNames(mime->data(kPakNamesMimeType)), QList<QByteArray>({"maps/e1m1.bsp", "maps/sub/"}));

    const QModelIndex root = m.Folders.Root();
    const QModelIndex sub = m.Folders.index(0, 0, m.Folders.index(0, 0, root));
    mime.reset(m.Folders.mimeData({sub}));
    QCOMPARE(DecodePakNames(mime->data(kPakNamesMimeType)), QList<QByteArray>({"maps/sub/"}));
    QVERIFY(mime->hasFormat(kPakTreeNodeMimeType));
    QVERIFY(!m.Files.canDropMimeData(mime.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    // The top level goes as its empty path, which the session refuses to move.
    mime.reset(m.Folders.mimeData({root}));
    QCOMPARE(DecodePakNames(mime->data(kPakNamesMimeType)), QList<QByteArray>({""}));
}

void TestModels::dropsGoToTheSession()
{
    Models m;
    QMimeData names;
    names.setData(kPakNamesMimeType, EncodePakNames({"readme.txt", "x\xff"}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/disk/a b.wal"), QUrl("https://example.org/x"), QUrl::fromLocalFile("/disk/dir")});

    // No pak open: nothing is taken.
    QVERIFY(!m.Files.dropMimeData(&names, Qt::MoveAction, -1, -1, QModelIndex()));
    QVERIFY(m.Session.Calls.isEmpty());

    QVERIFY(m.Open(ExamplePak()));
    m.Files.SetFolder("maps/");  // e1m1.bsp, sub
    QVERIFY(m.Files.dropMimeData(&names, Qt::MoveAction, -1, -1, QModelIndex()));
    QVERIFY(m.Files.dropMimeData(&names, Qt::MoveAction, -1, -1, m.Files.index(1, 0)));  // on the folder sub
    QVERIFY(m.Files.dropMimeData(&names, Qt::MoveAction, -1, -1, m.Files.index(0, 0)));  // on a file
    QVERIFY(m.Files.dropMimeData(&files, Qt::CopyAction, -1, -1, m.Files.index(0, 0)));  // on a file: the folder shown
    const QModelIndex pics = m.Folders.index(1, 0, m.Folders.Root());
    QVERIFY(m.Folders.dropMimeData(&files, Qt::CopyAction, -1, -1, pics));
    QVERIFY(m.Folders.dropMimeData(&names, Qt::MoveAction, -1, -1, m.Folders.Root()));
    QVERIFY(m.Folders.dropMimeData(&names, Qt::MoveAction, -1, -1, QModelIndex()));
    QMimeData node;
    node.setData(kPakNamesMimeType, EncodePakNames({"maps/sub/"}));
    node.setData(kPakTreeNodeMimeType, QByteArray());
    QVERIFY(!m.Folders.dropMimeData(&node, Qt::MoveAction, -1, -1, QModelIndex()));
    QVERIFY(!m.Files.dropMimeData(&node, Qt::MoveAction, -1, -1, m.Files.index(1, 0)));

    QMimeData other;
    other.setText("plain text");
    QVERIFY(!m.Files.dropMimeData(&other, Qt::CopyAction, -1, -1, QModelIndex()));

    const QString moved = Hex("readme.txt") + "," + Hex("x\xff");
    QCOMPARE(m.Session.Calls, QStringList({"nowhere " + moved,
                                           "move " + moved + " -> " + Hex("maps/sub/"),
                                           "on a file " + moved,
                                           "import /disk/a b.wal,/disk/dir -> maps/",
                                           "import /disk/a b.wal,/disk/dir -> pics/",
                                           "move " + moved + " -> ",
                                           "nowhere " + moved}));
}

// The views see the list through the proxy. With no sort chosen it must show
// the model's rows exactly, odd cases included, and hand drags and drops on
// to the model's rows.
void TestModels::proxyKeepsTheModelsOrder()
{
    Models m;
    FileListProxy proxy;
    proxy.setSourceModel(&m.Files);
    QAbstractItemModelTester check{&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest};
    PakBuilder b;
    b.Stored("b.txt", "1").Stored("dir/x", "2").Stored("a.txt", "3").Stored("b.txt", "4").Stored("dir", "5")
        .Stored("B.TXT", "6").Stored("dir/y", "7").Stored("a.txt/z", "8");
    QVERIFY(m.Open(b));
    QCOMPARE(proxy.sortColumn(), -1);
    QVERIFY(!proxy.dynamicSortFilter());

    for (const QByteArray& folder : {QByteArray(), QByteArray("dir/"), QByteArray("a.txt/")}) {
        m.Files.SetFolder(folder);
        QList<QByteArray> model, shown;
        for (int r = 0; r < m.Files.rowCount(); ++r)
            model << m.Files.Caption(r) + (m.Files.IsFolder(r) ? "/" : "");
        for (int r = 0; r < proxy.rowCount(); ++r) {
            const QModelIndex i = proxy.index(r, 0);
            QCOMPARE(proxy.SourceRow(r), r);
            QCOMPARE(proxy.ProxyRow(r), r);
            shown << i.data(RawNameRole).toByteArray() + (IsFolderImage(i.data(ImageIndexRole).toInt()) ? "/" : "");
        }
        QCOMPARE(shown, model);
        if (folder.isEmpty()) {
            // Both copies of b.txt, the file "dir" beside the folder "dir",
            // and the folder "a.txt" beside the file.
            QCOMPARE(shown, QList<QByteArray>({"b.txt", "dir/", "a.txt", "b.txt", "dir", "B.TXT", "a.txt/"}));
        }
    }

    // A drag through the proxy carries the model's names; a drop on a
    // proxy row reaches the model's row.
    m.Files.SetFolder("");
    std::unique_ptr<QMimeData> mime(proxy.mimeData({proxy.index(4, 0), proxy.index(1, 0)}));
    QVERIFY(mime);
    QCOMPARE(DecodePakNames(mime->data(kPakNamesMimeType)), QList<QByteArray>({"dir/", "dir"}));
    QMimeData names;
    names.setData(kPakNamesMimeType, EncodePakNames({"a.txt"}));
    QVERIFY(proxy.dropMimeData(&names, Qt::MoveAction, -1, -1, proxy.index(1, 0)));
    QVERIFY(proxy.dropMimeData(&names, Qt::MoveAction, -1, -1, proxy.index(4, 0)));
    QCOMPARE(m.Session.Calls, QStringList({"move " + Hex("a.txt") + " -> " + Hex("dir/"), "on a file " + Hex("a.txt")}));
}

// The rows of a folder keep each file's record and the length of each
// caption (the list's column fit asks for the rows with the longest ones),
// and the rows of the folder shown before come back until the tree goes.
void TestModels::rowsKnowTheirRecordsAndWidestCaptions()
{
    Models m;
    PakBuilder b;
    b.Stored("ab", "1").Stored("d/x", "2").Stored("abcdef", "3").Stored("abcd", "4").Stored("abc", "5");
    QVERIFY(m.Open(b));
    QCOMPARE(m.Files.rowCount(), 5);  // ab, d, abcdef, abcd, abc
    const std::vector<int> records = {0, -1, 2, 3, 4};
    for (int r = 0; r < 5; ++r)
        if (records[size_t(r)] >= 0)
            QCOMPARE(m.Files.RowOfRecord(records[size_t(r)]), r);
    QCOMPARE(m.Files.RowOfRecord(1), -1);  // d/x is not in this folder

    const auto longest = [&](int Count) {
        std::vector<int> rows = m.Files.LongestCaptionRows(Count);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The first row always, then the Count rows with the most bytes.
    QCOMPARE(longest(0), std::vector<int>({0}));
    QCOMPARE(longest(2), std::vector<int>({0, 2, 3}));
    QCOMPARE(longest(3), std::vector<int>({0, 2, 3, 4}));
    QCOMPARE(longest(64), std::vector<int>({0, 1, 2, 3, 4}));
    m.Files.SetFolder("d/");
    QCOMPARE(longest(64), std::vector<int>({0}));
    QCOMPARE(m.Files.RowOfRecord(1), 0);

    // Back and forth: the folder shown before comes back whole.
    const auto captions = [&] {
        QList<QByteArray> c;
        for (int r = 0; r < m.Files.rowCount(); ++r)
            c << m.Files.Caption(r);
        return c;
    };
    const QList<QByteArray> top = {"ab", "d", "abcdef", "abcd", "abc"};
    for (int turn = 0; turn < 2; ++turn) {
        m.Files.SetFolder("");
        QCOMPARE(captions(), top);
        QCOMPARE(m.Files.Folder(), QByteArray());
        QCOMPARE(longest(2), std::vector<int>({0, 2, 3}));
        m.Files.SetFolder("d/");
        QCOMPARE(captions(), QList<QByteArray>({"x"}));
        QCOMPARE(m.Files.Folder(), QByteArray("d/"));
    }
    // Another pak under the same paths: nothing of the old tree is shown.
    PakBuilder c;
    c.Stored("zz", "1").Stored("d/y", "2");
    QVERIFY(m.Open(c));
    QCOMPARE(captions(), QList<QByteArray>({"zz", "d"}));
    m.Files.SetFolder("d/");
    QCOMPARE(captions(), QList<QByteArray>({"y"}));
    m.Files.SetFolder("");
    QCOMPARE(captions(), QList<QByteArray>({"zz", "d"}));
}

void TestModels::foldersFoundByPathAndRecord()
{
    Models m;
    QCOMPARE(m.Folders.FolderOfRecord(0).node, QModelIndex());  // nothing open
    // Records: 0 readme.txt, 1 maps/e1m1.bsp, 2 pics/a.wal, 3 maps/sub/x.bsp,
    // 4 maps (a file), 5 q\xff/b.txt, 6 maps/sub/x.bsp again.
    PakBuilder pak = ExamplePak();
    pak.Stored("maps/sub/x.bsp", "later");
    QVERIFY(m.Open(pak));
    const QModelIndex root = m.Folders.Root();
    const QModelIndex maps = m.Folders.ChildNamed(root, "maps");
    QVERIFY(maps.isValid());
    QCOMPARE(m.Folders.NodePakDir(maps), QByteArray("maps/"));
    // Byte for byte: no case folding, no decoding.
    QCOMPARE(m.Folders.ChildNamed(root, "MAPS"), QModelIndex());
    QCOMPARE(m.Folders.NodePakDir(m.Folders.ChildNamed(root, "q\xff")), QByteArray("q\xff/"));

    for (const QByteArray& path : {QByteArray(), QByteArray("maps/"), QByteArray("maps/sub/"), QByteArray("q\xff/")})
        QCOMPARE(m.Folders.NodePakDir(m.Folders.NodeOfPakDir(path)), path);
    QCOMPARE(m.Folders.NodeOfPakDir(""), root);
    QCOMPARE(m.Folders.NodeOfPakDir("maps/none/"), QModelIndex());
    QCOMPARE(m.Folders.NodeOfPakDir("readme.txt/"), QModelIndex());

    const struct {
        qint64 record;
        QByteArray folder;  // "-" for none
        qint64 shown;
    } cases[] = {{0, "", 0},          {1, "maps/", 1},  {3, "maps/sub/", 3}, {4, "", 4},
                 {5, "q\xff/", 5},    {6, "maps/sub/", 6}, {7, "-", -1},      {-1, "-", -1}};
    for (const auto& c : cases) {
        const FolderModel::FolderOfEntry found = m.Folders.FolderOfRecord(c.record);
        if (c.folder == "-") {
            QVERIFY2(!found.node.isValid(), qPrintable(QString::number(c.record)));
            continue;
        }
        QVERIFY2(found.node.isValid(), qPrintable(QString::number(c.record)));
        QCOMPARE(m.Folders.NodePakDir(found.node), c.folder);
        QCOMPARE(found.record, c.shown);
    }
}

QTEST_MAIN(TestModels)
#include "test_models.moc"
