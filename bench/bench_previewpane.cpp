// The preview pane and the thumbnails on the real window (offscreen): the
// Down key held through a folder of 2,000 textures of 1024 x 1024 (WAL, PCX
// and TGA in turn), the longest stall of the event loop meanwhile, the time
// from the key's release to the last texture shown, and the thumbnails of a
// screenful of 100 textures in the icon style. Beside them, as baselines,
// the same decoding done on the window thread. Nothing is checked here
// (scripts/bench runs it and prints the figures).
//   bench_previewpane FOLDER [REPEAT_MS]   (writes FOLDER/textures.pak, about 2.4 GB)
#include "benchutil.h"
#include "frame/filelistview.h"
#include "frame/mainu.h"
#include "frame/previewpane.h"
#include "pakfiles.h"
#include "previewfixtures.h"
#include "session/previewloader.h"
#include "windowstubs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace pakfiles;
namespace fx = previewfixtures;

namespace {

constexpr int kTextures = 2000;
constexpr uint32_t kSide = 1024;

// The pak: pics/colormap.pcx and tex/NNNN.{wal,pcx,tga}, written straight
// to the file. Positions are signed 32-bit, so 2,000 such textures do not
// fit: the textures past 1.9 GB share the bytes of one 1,200 before them
// (a texture of the same kind); all of it is in the page cache anyway.
std::string WritePak(const std::string& Folder)
{
    const std::string path = Folder + "/textures.pak";
    const fx::Bytes kinds[] = {fx::Wal(kSide, kSide), fx::Pcx(kSide, kSide, 1), fx::Tga(1, kSide, kSide, 8, false)};
    const char* exts[] = {".wal", ".pcx", ".tga"};
    const fx::Bytes colormap = fx::Pcx(256, 320, 1);
    std::ofstream out(path, std::ios::binary);
    std::vector<PakEntry> records;
    int64_t at = int64_t(kHeaderSize);
    out.seekp(at);
    auto put = [&](const std::string& Name, const fx::Bytes& Data) {
        PakEntry e;
        SetEntryName(e, Name);
        e.FilePos = int32_t(at);
        e.FileLen = e.PackedLen = int32_t(Data.size());
        out.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
        at += int64_t(Data.size());
        records.push_back(e);
    };
    put("pics/colormap.pcx", colormap);
    for (int i = 0; i < kTextures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tex/%04d%s", i, exts[i % 3]);
        if (at + int64_t(kinds[i % 3].size()) < 1900000000) {
            put(name, kinds[i % 3]);
            continue;
        }
        PakEntry e = records[size_t(i + 1 - 1200)];
        SetEntryName(e, name);
        records.push_back(e);
    }
    const std::vector<uint8_t> dir = EncodeDirectory(records);
    out.write(reinterpret_cast<const char*>(dir.data()), std::streamsize(dir.size()));
    PakHeader h;
    h.DirOffset = int32_t(at);
    h.DirLength = uint32_t(dir.size());
    uint8_t head[kHeaderSize];
    EncodeHeader(h, head);
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(head), std::streamsize(kHeaderSize));
    return path;
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The longest gap between two turns of the event loop, measured by a timer
// that asks to run every millisecond.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start()
    {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    double LongestMs() const { return double(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

// Runs the event loop until Until() holds, looking every millisecond; the
// loop sleeps in between, leaving the cores to the workers.
void Spin(const std::function<bool()>& Until, int TimeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    QTimer look;
    look.start(1);
    while (!Until() && t.elapsed() < TimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_previewpane FOLDER [REPEAT_MS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int repeatMs = argc > 2 ? std::atoi(argv[2]) : 20;
    QElapsedTimer made;
    made.start();
    const std::string pak = WritePak(folder);
    std::fprintf(stderr, "textures.pak written in %.1f s\n", made.elapsed() / 1000.0);

    benchutil::SilentPrompter prompt;
    benchutil::NoIcons icons;
    benchutil::NoLauncher launch;
    benchutil::NoPlayer player;
    MainFormDeps d;
    d.prompter = &prompt;
    d.icons = &icons;
    d.launcher = &launch;
    d.player = &player;
    d.settingsPath = QString::fromStdString(folder + "/bench.ini");
    TMainForm main(d);
    main.resize(1000, 700);
    main.show();
    main.OpenPakFile(QString::fromStdString(pak));
    auto* tree = main.findChild<QTreeView*>("TreeView1");
    auto* list = main.findChild<TFileListView*>("ListView1");
    auto* pane = main.findChild<TPreviewPane*>("PreviewPane");
    PreviewLoader& loader = main.Session().Previews();
    // The folder "tex": the second child of the top level ("pics" first).
    const QModelIndex root = tree->model()->index(0, 0);
    tree->setCurrentIndex(tree->model()->index(1, 0, root));
    QCoreApplication::processEvents();
    if (list->Count() != kTextures) {
        std::fprintf(stderr, "the folder shows %d items, not %d\n", list->Count(), kTextures);
        return 1;
    }
    QAbstractItemView* view = list->ActiveView();
    view->setFocus();
    list->SetSelected(0, true);
    view->setCurrentIndex(list->Proxy()->index(0, 0));
    Spin([&] { return pane->Content().kind == PreviewContent::Kind::Picture; });

    // The baseline: the worst single decode of the first 60 textures, as
    // the window thread would spend it with no worker.
    double worstSync = 0;
    for (int r = 0; r < 60; ++r) {
        const QByteArray name = list->SubItem(r, 1);
        const pakpreview::Palette pal = loader.CurrentPalette();
        QElapsedTimer t;
        t.start();
        DecodePreview(*loader.Source(name), [&] { return pal; });
        worstSync = std::max(worstSync, t.nsecsElapsed() / 1e6);
    }

    // Down held: one key press (auto-repeated) every repeatMs until the
    // last item is current.
    const long residentBefore = ResidentKiB();
    long residentPeak = residentBefore;
    StallMeter meter;
    meter.Start();
    QTimer repeat;
    repeat.setInterval(repeatMs);
    int presses = 0;
    QElapsedTimer sinceLastPress;
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        sinceLastPress.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(view, &press);
        ++presses;
        if (presses % 100 == 0)
            residentPeak = std::max(residentPeak, ResidentKiB());
    });
    QElapsedTimer held;
    held.start();
    repeat.start();
    Spin([&] { return view->currentIndex().row() == kTextures - 1; }, 600000);
    repeat.stop();
    const double heldS = held.elapsed() / 1000.0;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    QElapsedTimer afterRelease;
    afterRelease.start();
    const QByteArray last = list->SubItem(kTextures - 1, 1);
    Spin([&] { return pane->Content().Name == last; });
    const double lastShownMs = afterRelease.nsecsElapsed() / 1e6;
    const double sincePressMs = sinceLastPress.nsecsElapsed() / 1e6;
    meter.Stop();
    residentPeak = std::max(residentPeak, ResidentKiB());

    char ours[96], base[128];
    std::snprintf(ours, sizeof ours, "%.1f ms (%d presses in %.1f s)", meter.LongestMs(), presses, heldS);
    std::snprintf(base, sizeof base, "decoding on the window thread: up to %.1f ms a texture", worstSync);
    benchutil::Row("pane: longest stall, Down held", ours, base);
    std::snprintf(ours, sizeof ours, "%.1f ms (%.1f ms after the last press)", lastShownMs, sincePressMs);
    benchutil::Row("pane: last texture shown after release", ours, "target < 100 ms");
    std::snprintf(ours, sizeof ours, "%ld MiB more", (residentPeak - residentBefore) / 1024);
    benchutil::Row("pane: memory while held", ours, "target < 64 MiB beyond the picture");

    // Thumbnails: the icon style on a fresh window-full from the top.
    main.SetPreviewVisible(false);
    main.SetTreeVisible(false);
    main.resize(1120, 800);
    QCoreApplication::processEvents();
    view->scrollToTop();
    main.SetViewStyle(0);
    QElapsedTimer thumbs;
    thumbs.start();
    QCoreApplication::processEvents();
    main.grab();
    QListView* iconView = list->IconView();
    int inView = 0;
    for (int r = 0; r < list->Count(); ++r)
        if (iconView->viewport()->rect().intersects(iconView->visualRect(list->Proxy()->index(r, 0))))
            ++inView;
    Spin([&] { return loader.ThumbnailsCached() >= inView; });
    const double thumbsS = thumbs.nsecsElapsed() / 1e9;
    const int cached = loader.ThumbnailsCached();

    // The baseline: the same thumbnails made one after another on one thread.
    QElapsedTimer serial;
    serial.start();
    const pakpreview::Palette pal = loader.CurrentPalette();
    for (int r = 0; r < inView; ++r) {
        auto c = DecodePreview(*loader.Source(list->SubItem(r, 1)), [&] { return pal; }, {}, 32);
        const QImage thumb = c->Levels.front().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        (void)thumb;
    }
    const double serialS = serial.nsecsElapsed() / 1e9;
    // And on two threads with no window: what the machine gives two workers.
    std::vector<EntrySource> sources;
    for (int r = 0; r < inView; ++r)
        sources.push_back(*loader.Source(list->SubItem(r, 1)));
    QElapsedTimer two;
    two.start();
    {
        std::vector<std::thread> pair;
        for (int k = 0; k < 2; ++k)
            pair.emplace_back([&, k] {
                for (size_t r = size_t(k); r < sources.size(); r += 2) {
                    auto c = DecodePreview(sources[r], [&] { return pal; }, {}, 32);
                    const QImage thumb = c->Levels.front().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    (void)thumb;
                }
            });
        for (std::thread& t : pair)
            t.join();
    }
    const double twoS = two.nsecsElapsed() / 1e9;
    std::snprintf(ours, sizeof ours, "%.3f s for %d in view (%d made)", thumbsS, inView, cached);
    std::snprintf(base, sizeof base, "the same decodes alone: one thread %.3f s, two threads %.3f s", serialS, twoS);
    benchutil::Row("thumbnails, a screenful", ours, base);
    return 0;
}
