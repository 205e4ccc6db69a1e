// Seeing inside entries from the window: the preview pane's content and the
// icon view's thumbnails, read through the engine's entry stream and decoded
// on worker threads, never on the window's. Each worker reads the pak through
// a reader of its own, opened on the window thread, and a copy of the entry's
// record, so nothing the engine changes meanwhile is touched from two
// threads. A pane request that a newer one overtakes stops where it is.
#pragma once

#include "pakfiles.h"
#include "pakpreview.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What the pane shows of one entry.
struct PreviewContent {
    enum class Kind { Empty, Picture, Sound, Map, Text, Hex, Note };
    Kind kind = Kind::Empty;
    QByteArray Name;           // the entry's full name
    quint64 EntryLength = 0;   // unpacked
    // For Note: why nothing else is shown. For the others: a remark shown
    // under the view ("only the first 1 MiB is shown", a palette that did
    // not decode); empty when there is none.
    QString Note;

    // Picture: level 0 first, each RGBA8888 (or as Qt's reader gave it).
    QList<QImage> Levels;
    QString Format, Detail;
    int ColourDepth = 0;
    // What the file stores per pixel in words ("24-bit colour"), where the
    // decoder says more than ColourDepth; empty otherwise.
    QString Depth;
    bool HasAlpha = false;
    bool UsesPalette = false;  // colours from the palette box's choice
    // Sound, with its samples.
    pakpreview::Sound Sound;
    // Map.
    pakpreview::BspInfo Map;
    // Text.
    QString Text;
    // Hex: the entry's first bytes (at most kHexBytes).
    QByteArray HexBytes;
    QString Encoding;
};
using PreviewPtr = std::shared_ptr<const PreviewContent>;

// One entry as a worker reads it: its full name, a copy of its record and a
// reader of the pak file.
struct EntrySource {
    QByteArray Name;
    pakfiles::PakEntry Record{};
    std::shared_ptr<const pakfiles::PakFileReader> Reader;
};

// Reads and decodes Entry as the pane shows it. Pal is asked for the
// palette only when a picture needs one; Cancelled is polled as bytes come
// in and rows are decoded, and a cancelled read gives nullopt. Never
// throws: a corrupt entry or a read error is a Note. With Thumbnail (a side
// in pixels) a picture has one level, no larger than needed for a
// thumbnail of that side: a texture's smallest level at least that large,
// and a larger picture scaled down as it is read (where Qt's reader can
// scale, by the reader). A picture over 16 megapixels is decoded at full
// size by one call at a time in the whole program.
std::optional<PreviewContent> DecodePreview(const EntrySource& Entry,
                                            const std::function<pakpreview::Palette()>& Pal,
                                            const std::function<bool()>& Cancelled = {},
                                            int Thumbnail = 0);
// True for the names the pane shows as pictures: those of every row of the
// table of decoders, ours (.wal, .pcx, .tga) and those left to Qt's readers
// (.bmp, .png, .jpg, .jpeg).
bool IsPreviewPicture(const QByteArray& Name);

class PreviewLoader : public QObject {
    Q_OBJECT
public:
    explicit PreviewLoader(pakfiles::PakArchive& Pak, QObject* Parent = nullptr);
    ~PreviewLoader() override;

    // --- the pane
    // Shows the file entry FullName; empty shows nothing. Shown follows once
    // it is decoded, unless another Show came first (which cancels it).
    void Show(const QByteArray& FullName);
    // Decodes the entry again (a new palette).
    void ShowAgain() { Show(showing_); }
    const QByteArray& Showing() const { return showing_; }

    // --- palettes, chosen per pak for as long as the program runs
    // The entries a palette can come from: every .pcx and .pal of the pak.
    QList<QByteArray> PaletteEntries() const;
    // The entry chosen, or empty for the grey ramp. Starts at the pak's
    // pics/colormap.pcx when it has one.
    QByteArray PaletteChoice() const;
    void ChoosePalette(const QByteArray& Entry);
    // The palette chosen, read now (for the window thread's own decoding).
    pakpreview::Palette CurrentPalette();

    // --- thumbnails for the icon view
    // The thumbnail of FullName fitted in Size x Size when it is made; a
    // null image otherwise, and (unless it failed before) it is queued:
    // ThumbnailReady follows. The last asked are made first.
    QImage Thumbnail(const QByteArray& FullName, int Size);
    int ThumbnailsCached() const { return thumbs_.size(); }

    // --- the window thread's own reading (saving a picture)
    // The source of FullName, or nullopt when it is not stored; throws
    // PakError when the pak cannot be read.
    std::optional<EntrySource> Source(const QByteArray& FullName) const;

    // The pak changed or closed: every request is dropped, every cache
    // cleared; the pane shows nothing.
    void Reset();

signals:
    void Shown(PreviewPtr Content);
    void ThumbnailReady(const QByteArray& FullName);

private:
    struct Job {
        quint64 serial = 0;
        quint64 generation = 0;
        EntrySource source;
        std::optional<EntrySource> palette;  // none: the grey ramp
        int size = 0;                        // thumbnails
    };
    std::optional<EntrySource> PaletteSource() const;
    pakpreview::Palette LoadPalette(const std::optional<EntrySource>& Source, quint64 Generation);
    void PaneLoop();
    void ThumbLoop();

    pakfiles::PakArchive& pak_;
    QByteArray showing_;
    QMap<QString, QByteArray> paletteChoice_;  // by pak path

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::optional<Job> paneJob_;
    std::atomic<quint64> paneSerial_{0};
    std::deque<Job> thumbJobs_;
    std::atomic<quint64> generation_{0};
    // Decoded palettes by entry, for the current generation.
    std::mutex paletteMutex_;
    quint64 paletteGeneration_ = 0;
    QMap<QByteArray, std::shared_ptr<const pakpreview::Palette>> palettes_;

    QCache<QByteArray, QImage> thumbs_{4096};
    QSet<QByteArray> thumbsQueued_;
    QSet<QByteArray> thumbsFailed_;
    std::vector<std::thread> workers_;
};
