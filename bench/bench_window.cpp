// Timings of the editor's window with its real code on the offscreen
// platform: a pak of 100,000 files in one folder and one of 200,000 entries
// in nested folders opened and shown, switching folders, the Edit menu's
// selection commands, a move of a big folder, the Messages pane, the
// window's memory beside the engine's, and a pak of a million entries whose
// first folder holds 100,000 files: its open, that folder's steps beside
// the same at 100k, its close and the window's teardown. Each figure is printed beside its
// baseline; nothing is checked here (scripts/bench runs it).
//   bench_window FOLDER   (writes flat.pak there and leaves it for `varnex-cli ls`)
//   bench_window --delete PAK COPY NAME...   (the delete command on copies of PAK;
//                                             prints the best wall time in seconds)
//   bench_window --open PAK [RUNS]   (open + show of PAK and its first folder, for a profile)
#include "benchutil.h"
#include "quietservices.h"
#include "frame/filelistview.h"
#include "frame/findresults.h"
#include "frame/mainu.h"
#include "pakfiles.h"
#include "windowstubs.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeView>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace pakfiles;

namespace {

constexpr int kFlatFiles = 100000;
constexpr int kNested = 200000;
constexpr int kMillion = 1000000;

using benchutil::NoIcons;
using benchutil::NoLauncher;
using benchutil::NoPlayer;
using benchutil::SilentPrompter;
using benchutil::QuietServices;

// Processor time of this process: the machine may be busy with other work.
double Now()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// The best of Runs timings of Body; Setup runs untimed before each.
double BestOf(int Runs, const std::function<void()>& Setup, const std::function<void()>& Body)
{
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        Setup();
        const double t0 = Now();
        Body();
        best = std::min(best, Now() - t0);
    }
    return best;
}

// A pak of empty entries under the given names; with Lengths, entry i holds
// the first Lengths[i] bytes of one shared data area of zeros.
void WritePak(const std::string& Path, const std::vector<std::string>& Names,
              const std::vector<int32_t>& Lengths = {})
{
    std::vector<PakEntry> records(Names.size());
    int32_t data = 0;
    for (size_t i = 0; i < Names.size(); ++i) {
        SetEntryName(records[i], Names[i]);
        records[i].FilePos = int32_t(kHeaderSize);
        records[i].FileLen = records[i].PackedLen = i < Lengths.size() ? Lengths[i] : 0;
        data = std::max(data, records[i].FileLen);
    }
    std::vector<uint8_t> file(kHeaderSize + size_t(data));
    PakHeader h;
    h.DirOffset = int32_t(file.size());
    h.DirLength = uint32_t(Names.size() * kEntrySize);
    EncodeHeader(h, file.data());
    const std::vector<uint8_t> dir = EncodeDirectory(records);
    file.insert(file.end(), dir.begin(), dir.end());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// Resident memory of this process in KiB.
long ResidentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Window {
    SilentPrompter prompt;
    NoIcons icons;
    NoLauncher launch;
    NoPlayer player;
    std::unique_ptr<TMainForm> main;
    QTreeView* tree = nullptr;
    TFileListView* list = nullptr;

    explicit Window(const std::string& Settings)
    {
        MainFormDeps d;
        d.prompter = &prompt;
        d.icons = &icons;
        d.launcher = &launch;
        d.player = &player;
        d.settingsPath = QString::fromStdString(Settings);
        main = std::make_unique<TMainForm>(d);
        tree = main->findChild<QTreeView*>("TreeView1");
        list = main->findChild<TFileListView*>("ListView1");
        main->resize(760, 520);
        main->show();
        Shown();
    }
    // Pending events handled and the whole window painted once.
    void Shown()
    {
        QCoreApplication::processEvents();
        main->grab();
    }
    void Open(const std::string& Path)
    {
        main->OpenPakFile(QString::fromStdString(Path));
        Shown();
    }
    // Looked up once: a search of the window's children in a timed step
    // would be timed with it.
    QTreeView& Tree() const { return *tree; }
    FolderModel& Folders() const { return *qobject_cast<FolderModel*>(Tree().model()); }
    TFileListView& List() const { return *list; }
    void Select(const QModelIndex& Node)
    {
        Tree().setCurrentIndex(Node);
        Shown();
    }
};

// Runs Body in a child process and returns the number it writes back.
long InChild(const std::function<long()>& Body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const long v = Body();
        if (write(fds[1], &v, sizeof v) != sizeof v)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long v = -1;
    if (read(fds[0], &v, sizeof v) != sizeof v)
        v = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return v;
}

std::string Ms(double Seconds)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.3f s", Seconds);
    return b;
}

// Milliseconds with two decimals, for the figures far below the targets.
std::string Ms2(double Seconds)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.2f ms", Seconds * 1000);
    return b;
}

void Row(const std::string& Figure, const std::string& Ours, const std::string& Baseline)
{
    benchutil::Row(Figure.c_str(), Ours.c_str(), Baseline.c_str());
}

// Wall time: a delete waits for the disk, which processor time leaves out.
double WallNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A user's pak has long been on the disk when it is changed; a copy made just
// before the run would make the delete's first flush wait for the copy's
// bytes too.
void FlushFile(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The delete command of the window on a fresh copy of Source each run: the
// walk over the given names (each confirmed by a Yes), the one pass over the
// pak's tail and the views rebuilt. Prints the best wall time in seconds.
int DeleteFromWindow(int argc, char** argv)
{
    const std::string source = argv[2], victim = argv[3];
    QList<PakSession::ItemName> items;
    for (int i = 4; i < argc; ++i)
        items.append({false, QByteArray(argv[i])});
    int n = 1;
    QApplication app(n, argv);
    Window w(victim + ".ini");
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        w.main->Session().Close();
        std::filesystem::copy_file(source, victim, std::filesystem::copy_options::overwrite_existing);
        FlushFile(victim);
        w.Open(victim);
        const double t0 = WallNow();
        w.main->Session().DeleteItems(items);
        w.Shown();
        best = std::min(best, WallNow() - t0);
    }
    std::printf("%.3f\n", best);
    return 0;
}

// Opens PAK in the window Runs times (closed between) and prints the best
// open + show beside the engine's open + tree alone, then the best switch
// to the first folder of the tree from the second, back, and Select All
// there: the window's steps to profile on their own.
int OpenInWindow(int argc, char** argv)
{
    const std::string pak = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    int n = 1;
    QApplication app(n, argv);
    Window w(pak + ".ini");
    QuietServices quiet;
    PakArchive engine(quiet);
    double open = 1e30, alone = 1e30;
    for (int run = 0; run < runs; ++run) {
        w.main->Session().Close();
        w.Shown();
        double t0 = Now();
        w.Open(pak);
        open = std::min(open, Now() - t0);
        w.main->Session().Close();
        w.Shown();
        t0 = Now();
        engine.OpenPak(pak);
        engine.RebuildTree();
        alone = std::min(alone, Now() - t0);
        engine.ClosePak();
    }
    w.Open(pak);
    const QModelIndex root = w.Folders().Root();
    const QModelIndex first = w.Folders().index(0, 0, root), second = w.Folders().index(1, 0, root);
    const double to = BestOf(runs, [&] { w.Select(second); }, [&] { w.Select(first); });
    const double away = BestOf(runs, [&] { w.Select(first); }, [&] { w.Select(second); });
    w.Select(first);
    TMainForm& m = *w.main;
    const double all = BestOf(runs, [&] { w.List().Selection()->clear(); }, [&] { m.Actions().SelectAll1->trigger(); w.Shown(); });
    std::printf("open + show %.3f s (engine alone %.3f s); first folder (%d items): to %.4f s, away %.4f s, "
                "Select All %.4f s\n",
                open, alone, w.List().Count(), to, away, all);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--open")
        return OpenInWindow(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--delete")
        return DeleteFromWindow(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_window FOLDER\n       bench_window --delete PAK COPY NAME...\n"
                             "       bench_window --open PAK [RUNS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string flat = dir + "/flat.pak", nested = dir + "/nested.pak", ini = dir + "/bench.ini";
    {
        // 100,000 files in the top level, and one small folder to come from.
        std::vector<std::string> names;
        for (int i = 0; i < kFlatFiles; ++i)
            names.push_back("file" + std::to_string(i) + ".wal");
        names.push_back("other/readme.txt");
        WritePak(flat, names);
        names.clear();
        for (int i = 0; i < kNested; ++i)
            names.push_back(benchutil::EntryName(i));
        WritePak(nested, names);
    }

    // Memory first, each in a fresh process: the engine alone, then the
    // window showing the same pak.
    const long engineKiB = InChild([&] {
        QuietServices quiet;
        PakArchive pak(quiet);
        const long before = ResidentKiB();
        pak.OpenPak(flat);
        pak.RebuildTree();
        return ResidentKiB() - before;
    });
    const long windowKiB = InChild([&] {
        int n = 1;
        QApplication app(n, argv);
        Window w(ini);
        const long before = ResidentKiB();
        w.Open(flat);
        return ResidentKiB() - before;
    });

    int n = 1;
    QApplication app(n, argv);
    Window w(ini);
    TMainForm& m = *w.main;

    auto close = [&] { m.Session().Close(); w.Shown(); };
    const double open100k = BestOf(3, close, [&] { w.Open(flat); });
    Row("window: open + show, 100k, one folder", Ms(open100k), "target < 0.3 s");
    const QModelIndex root = w.Folders().Root();
    const QModelIndex other = w.Folders().index(0, 0, root);
    const double switch100k = BestOf(5, [&] { w.Select(other); }, [&] { w.Select(root); });
    Row("window: switch to that folder", Ms(switch100k), "target < 0.1 s");
    const double away100k = BestOf(5, [&] { w.Select(root); }, [&] { w.Select(other); });
    Row("window: switch away from that folder", Ms(away100k), "");
    w.Select(root);

    const double selectAll = BestOf(5, [&] { w.List().Selection()->clear(); }, [&] { m.Actions().SelectAll1->trigger(); w.Shown(); });
    Row("window: Select All, 100k items", Ms(selectAll), "target < 0.1 s");
    const double invert = BestOf(5, [&] { m.Actions().SelectAll1->trigger(); }, [&] { m.Actions().InvertSelection1->trigger(); w.Shown(); });
    Row("window: Invert Selection, all -> none", Ms(invert), "target < 0.1 s");
    const double invertBack = BestOf(5, [&] { w.List().Selection()->clear(); }, [&] { m.Actions().InvertSelection1->trigger(); w.Shown(); });
    Row("window: Invert Selection, none -> all", Ms(invertBack), "target < 0.1 s");
    m.Actions().SelectAll1->trigger();
    int count = 0;
    const double names = BestOf(5, [] {}, [&] { count = int(m.SelectedItems().size()); });
    Row("window: names of 100k selected items", Ms(names), count == kFlatFiles + 1 ? "target < 0.1 s" : "wrong count");
    w.List().Selection()->clear();
    w.Shown();
    const double close100k = BestOf(3, [&] { close(); w.Open(flat); }, close);
    Row("window: close of the 100k pak", Ms(close100k), "");
    w.Open(flat);

    // One keystroke in the filter field on the folder of 100,000 files,
    // until the window is painted again: one that keeps every item ("fil"
    // to "file", the whole list laid out again) and one that narrows it
    // ("file1234" to "file12345", 11 items to 1). Beside them the same
    // folder shown afresh (the model reset and painted) and a bare loop of
    // the pattern over the 100,000 names.
    {
        QLineEdit& field = *w.List().FilterEdit();
        auto type = [&](const QString& Before, Qt::Key Key, const QString& Char) {
            return BestOf(5, [&] { field.setText(Before); w.Shown(); }, [&] {
                QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Char);
                QCoreApplication::sendEvent(&field, &press);
                w.Shown();
            });
        };
        const double keepAll = type("fil", Qt::Key_E, "e");
        const int keptAll = w.List().Count();
        const double narrow = type("file1234", Qt::Key_5, "5");
        const int narrowed = w.List().Count();
        field.clear();
        w.Shown();
        const double afresh = BestOf(5, [] {}, [&] { w.List().Model()->SetFolder(QByteArray()); w.Shown(); });
        const NamePattern pattern("file12345");
        std::vector<std::string> captions;
        for (int r = 0; r < w.List().Model()->rowCount(); ++r)
            captions.push_back(w.List().Model()->Caption(r).toStdString());
        int hits = 0;
        const double loop = BestOf(5, [&] { hits = 0; }, [&] {
            for (const std::string& c : captions)
                hits += pattern.Matches(c);
        });
        const std::string base = "folder shown afresh " + Ms2(afresh) + "; pattern loop " + Ms2(loop) + " (target < 0.05 s)";
        Row("window: filter keystroke, 100k kept", Ms2(keepAll), keptAll == kFlatFiles ? base : "wrong count");
        Row("window: filter keystroke, 11 -> 1", Ms2(narrow), narrowed == 1 && hits == 1 ? base : "wrong count");
    }

    // Sorting one folder of 100,000 files of differing sizes by size,
    // shown in Details, beside std::stable_sort of the same records.
    {
        const std::string sized = dir + "/sized.pak";
        std::vector<std::string> names;
        std::vector<int32_t> lengths;
        uint32_t seed = 12345;
        for (int i = 0; i < kFlatFiles; ++i) {
            names.push_back("file" + std::to_string(i) + ".wal");
            seed = seed * 1103515245u + 12345u;
            lengths.push_back(int32_t((seed >> 8) % 65536));
        }
        WritePak(sized, names, lengths);
        close();
        w.Open(sized);
        m.Actions().Details1->trigger();
        w.Shown();
        const double sort = BestOf(5, [&] { m.Actions().PakOrder1->trigger(); w.Shown(); },
                                   [&] { m.Actions().SortSize1->trigger(); w.Shown(); });
        const bool sorted = w.List().Count() == kFlatFiles && w.List().SubItem(0, 2) == "0.0kb";
        std::vector<PakEntry> records = m.Session().Pak().PakDir();
        const double baseline = BestOf(5, [&] { records = m.Session().Pak().PakDir(); }, [&] {
            std::stable_sort(records.begin(), records.end(),
                             [](const PakEntry& A, const PakEntry& B) { return A.FileLen < B.FileLen; });
        });
        Row("window: sort 100k items by size", Ms(sort),
            sorted ? "std::stable_sort of the records: " + Ms(baseline) + " (target < 0.1 s)" : "not sorted");
        m.Actions().PakOrder1->trigger();
        m.Actions().List1->trigger();
        close();
        std::filesystem::remove(sized);
    }

    const double openNested = BestOf(3, close, [&] { w.Open(nested); });
    Row("window: open + show, 200k nested", Ms(openNested), "target < 0.5 s");
    const QModelIndex deep = w.Folders().index(0, 0, w.Folders().index(0, 0, w.Folders().index(0, 0, w.Folders().Root())));
    const double switchDeep = BestOf(5, [&] { w.Select(w.Folders().Root()); }, [&] { w.Select(deep); });
    Row("window: switch to a folder 3 levels in", Ms(switchDeep), "");

    // Find in pak over the 200,000 entries: the engine's search for plain
    // text in the last level and for a wildcard over the full name, beside
    // a plain std::string_view::find scan of the names (case-sensitive, no
    // level); then the whole command with its results window painted.
    {
        const std::vector<PakEntry>& records = m.Session().Pak().PakDir();
        size_t plain = 0, wild = 0, scanned = 0;
        const double findPlain = BestOf(5, [] {}, [&] { plain = m.Session().FindEntries("FILE1999", false, 10000).Total; });
        const double findWild =
            BestOf(5, [] {}, [&] { wild = m.Session().FindEntries("d1/*/file*7.wal", true, 10000).Total; });
        const double scan = BestOf(5, [&] { scanned = 0; }, [&] {
            for (const PakEntry& e : records)
                scanned += EntryNameView(e).find("file1999") != std::string_view::npos;
        });
        const double window = BestOf(5, [] {}, [&] {
            m.ShowFindResults("file1999", false);
            QCoreApplication::processEvents();
            m.FindResults()->grab();
        });
        const std::string base = "string_view::find scan " + Ms2(scan) + " (target < 0.1 s)";
        Row("find in 200k: plain text", Ms2(findPlain), plain == scanned ? base : "wrong count");
        Row("find in 200k: full-name wildcard", Ms2(findWild), wild > 0 ? base : "nothing found");
        Row("window: Find in pak, 200k, shown", Ms2(window), base);
        m.FindResults()->close();
    }

    // A move of a folder of 50,000 entries in a pak of 200,000: the renames,
    // the directory written, the tree and the list built and shown again.
    {
        const std::string moving = dir + "/moving.pak";
        std::vector<std::string> names;
        for (int i = 0; i < kNested; ++i)
            names.push_back(i % 4 == 0 ? "big/s" + std::to_string(i % 53) + "/file" + std::to_string(i) + ".wal"
                                       : benchutil::EntryName(i));
        names.push_back("dest/readme.txt");
        // The directory written is flushed to the disk: the wall time, which
        // includes that wait, is shown beside the processor time.
        double move = 1e30, moveWall = 1e30;
        for (int run = 0; run < 3; ++run) {
            close();
            WritePak(moving, names);
            w.Open(moving);
            const double t0 = Now(), w0 = WallNow();
            m.Session().MoveNames({"big/"}, "dest/");
            w.Shown();
            move = std::min(move, Now() - t0);
            moveWall = std::min(moveWall, WallNow() - w0);
        }
        const bool moved = m.Session().Pak().EntryExists("dest/big/s0/file0.wal");
        Row("window: move a 50k-entry folder, 200k", Ms(move) + " (wall " + Ms(moveWall) + ")",
            moved ? "target < 0.5 s" : "not moved");
        close();
        std::filesystem::remove(moving);
    }

    // The engine alone on the same paks, for scale.
    QuietServices quiet;
    PakArchive pak(quiet);
    const double engineFlat = BestOf(3, [&] { pak.ClosePak(); }, [&] { pak.OpenPak(flat); pak.RebuildTree(); });
    const double engineNested = BestOf(3, [&] { pak.ClosePak(); }, [&] { pak.OpenPak(nested); pak.RebuildTree(); });
    Row("engine alone: open + tree, 100k flat", Ms(engineFlat), "");
    Row("engine alone: open + tree, 200k nested", Ms(engineNested), "");

    char mem[96];
    std::snprintf(mem, sizeof mem, "%.0f bytes/entry over engine", double(windowKiB - engineKiB) * 1024 / kFlatFiles);
    Row("window: memory, 100k files shown", mem,
        "engine " + std::to_string(engineKiB / 1024) + " MiB, window in all " + std::to_string(windowKiB / 1024) +
            " MiB (target < 200 bytes/entry)");

    // The Messages pane: a line per file of a long import, shown as it comes.
    // The log keeps its lines, so the 100k lines go after the 10k.
    for (int lines : {10000, 100000}) {
        close();
        const double t0 = Now();
        {
            LongRun run(m.Session());
            for (int i = 0; i < lines; ++i) {
                m.Session().LogMessage("Adding file" + std::to_string(i) + ".wal to the pak");
                // The run lets the window paint now and then, as an import does.
                if (i % 1000 == 999)
                    m.Session().EscapePressed();
            }
        }
        w.Shown();
        const double t = Now() - t0;
        char per[64];
        std::snprintf(per, sizeof per, "%.3f s (%.1f us/line)", t, t * 1e6 / lines);
        Row("window: Messages pane, " + std::to_string(lines / 1000) + "k lines", per,
            lines == 10000 ? "" : "linear: the same per line as 10k");
    }

    // A million entries: a first folder of 100,000 files (in the tree's
    // order), its records spread among 900,000 others in four folder levels
    // like bench_read's, and a folder of one file to come from. The open
    // beside an empty pak's and the engine's alone; the folder's steps
    // beside the same on a pak of that folder alone; close and teardown
    // beside an empty pak's.
    {
        const std::string million = dir + "/million.pak", empty = dir + "/empty.pak", folder = dir + "/folder.pak";
        {
            std::vector<std::string> names;
            for (int i = 0; i < kFlatFiles; ++i)
                names.push_back("big/file" + std::to_string(i) + ".wal");
            names.push_back("other/readme.txt");
            WritePak(folder, names);
        }
        {
            std::vector<std::string> names;
            names.reserve(kMillion);
            for (int i = 0; i < kMillion; ++i)
                names.push_back(i % 10 == 0 ? "big/file" + std::to_string(i / 10) + ".wal" : benchutil::EntryName(i));
            // The folder to come from, as in the 100k pak.
            names[1] = "other/readme.txt";
            WritePak(million, names);
            WritePak(empty, {});
        }
        // The window's opens and the engine's alone take turns, so that both
        // meet the same state of the heap and of the machine.
        QuietServices quiet;
        PakArchive pak(quiet);
        double openEmpty = 1e30, openMillion = 1e30, engine = 1e30;
        for (int run = 0; run < 3; ++run) {
            close();
            double t0 = Now();
            w.Open(empty);
            openEmpty = std::min(openEmpty, Now() - t0);
            close();
            t0 = Now();
            w.Open(million);
            openMillion = std::min(openMillion, Now() - t0);
            close();
            t0 = Now();
            pak.OpenPak(million);
            pak.RebuildTree();
            engine = std::min(engine, Now() - t0);
            pak.ClosePak();
        }
        Row("window: open + show, empty pak", Ms(openEmpty), "");
        Row("window: open + show, 1M nested", Ms(openMillion),
            Ms(openMillion - openEmpty) + " beyond the empty pak (target < 1 s)");
        Row("engine alone: open + tree, 1M nested", Ms(engine), "the window beyond it: " + Ms(openMillion - engine));

        // The folder's steps on a pak of its size and shape (the folder of
        // 100,000 files and the folder of one file) and on the million pak,
        // one right after the other in the same state of the process.
        struct Steps {
            double first, to, away, all;
            bool right;
        };
        auto steps = [&](const std::string& Path) {
            Steps s{};
            QModelIndex big, other;
            auto reopen = [&] {
                close();
                w.Open(Path);
                big = w.Folders().index(0, 0, w.Folders().Root());
                other = w.Folders().index(1, 0, w.Folders().Root());
            };
            reopen();
            s.right = w.Folders().NodeName(big) == "big" && w.Folders().NodeName(other) == "other";
            // First shown: the folder clicked right after the open.
            s.first = BestOf(3, reopen, [&] { w.Select(big); });
            s.right = s.right && w.List().Count() == kFlatFiles;
            s.to = BestOf(5, [&] { w.Select(other); }, [&] { w.Select(big); });
            s.away = BestOf(5, [&] { w.Select(big); }, [&] { w.Select(other); });
            w.Select(big);
            s.all = BestOf(5, [&] { w.List().Selection()->clear(); }, [&] { m.Actions().SelectAll1->trigger(); w.Shown(); });
            s.right = s.right && int(m.SelectedItems().size()) == kFlatFiles;
            return s;
        };
        const Steps small = steps(folder), big = steps(million);
        const std::string at = small.right && big.right ? "the 100k pak: " : "wrong folder: ";
        Row("window: 1M, 100k folder first shown", Ms2(big.first), at + Ms2(small.first) + " (target not slower)");
        Row("window: 1M, switch to the 100k folder", Ms2(big.to), at + Ms2(small.to) + "; the top level of flat.pak: " + Ms2(switch100k));
        Row("window: 1M, switch away from it", Ms2(big.away), at + Ms2(small.away));
        Row("window: 1M, Select All, 100k items", Ms2(big.all), at + Ms2(small.all) + "; flat.pak: " + Ms2(selectAll));
        const double closeEmpty = BestOf(3, [&] { close(); w.Open(empty); }, close);
        const double closeMillion = BestOf(3, [&] { close(); w.Open(million); }, close);
        Row("window: close of the 1M pak", Ms(closeMillion),
            "empty pak: " + Ms(closeEmpty) + "; 100k pak: " + Ms(close100k));

        // The window destroyed with the pak open, as at quit.
        double quitEmpty = 1e30, quitMillion = 1e30;
        for (int run = 0; run < 3; ++run)
            for (const auto& [path, best] : {std::pair{empty, &quitEmpty}, std::pair{million, &quitMillion}}) {
                auto quitting = std::make_unique<Window>(ini);
                quitting->Open(path);
                const double t0 = Now();
                quitting.reset();
                *best = std::min(*best, Now() - t0);
            }
        Row("window: teardown with the 1M pak open", Ms(quitMillion), "with an empty pak: " + Ms(quitEmpty));

        close();
        std::filesystem::remove(million);
        std::filesystem::remove(empty);
        std::filesystem::remove(folder);
    }
    return 0;
}
