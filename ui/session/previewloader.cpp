/*
 * Turns one pak entry into preview content: pictures through the pak decoders row by row or
 * through Qt's readers, WAV sounds, the header and entities of BSP maps, and text or a hex dump
 * for anything else. Entry bytes come from streaming the entry through a sink that keeps one byte
 * range and throws to end the stream early; cancellation is checked in that sink and in the row
 * loops, and `DecodePreview` then returns nothing. PreviewLoader feeds one pane thread and two
 * thumbnail threads through one mutex and condition variable; a pane serial cancels superseded
 * pane work, and a generation number cancels all work on Reset or destruction. Results return to
 * the object's thread by queued calls, where the caches and signals are handled, while palettes
 * are cached per generation under their own mutex.
 */
#include "session/previewloader.h"

#include "platform/displayname.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace pakfiles;

namespace {

// An entry longer than this cannot be a picture within the decoders' limits
// (64 megapixels of 32 bits and a header); it is not read.
constexpr uint64_t kMaxPictureEntry = pakpreview::kMaxUnpackedBytes + (1 << 20);
// The first bytes of a map: room for every known lump table.
constexpr size_t kMapHeaderBytes = 4096;
// Thumbnails waiting to be made; the oldest asked are dropped beyond it
// (they have scrolled out of view by then).
constexpr size_t kMaxQueuedThumbnails = 512;

// Thrown by the sinks below to end a stream early.
struct EnoughRead {};
// Thrown by the sinks, the row loops and a gate wait that is given up; `DecodePreview` turns it
// into an empty result.
struct ReadCancelled {};

// An empty function means the request can never be cancelled.
bool Stopped(const std::function<bool()>& Cancelled)
{
    return Cancelled && Cancelled();
}

// A picture of more pixels than this is decoded at full size by one thread
// of the window at a time (the pane, the two thumbnail workers, saving), so
// several of them never hold their pixels at once.
constexpr uint64_t kLargePixels = 16ull * 1024 * 1024;

// One busy flag under a mutex: at most one holder at a time, and the rest wait in Enter.
class LargePictureGate {
public:
    // Waits for the turn; false when Cancelled comes true first.
    bool Enter(const std::function<bool()>& Cancelled)
    {
        std::unique_lock lock(mutex_);
        while (busy_) {
            if (Stopped(Cancelled))
                return false;
            // Nothing notifies a waiter when its request is cancelled, so it wakes every 20 ms to
            // check Cancelled itself.
            wake_.wait_for(lock, std::chrono::milliseconds(20));
        }
        busy_ = true;
        return true;
    }
    void Leave()
    {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // The flag is cleared under the lock and the waiters are woken after the lock is released.
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false;
};

LargePictureGate& Gate()
{
    // A function-local static is built once, on first use, even when several threads call at once,
    // and all threads share it.
    static LargePictureGate gate;
    return gate;
}

// The gate held while it lives, when Pixels are over the limit; a request
// cancelled while it waits ends as cancelled.
class LargePicturePass {
public:
    // Only pictures strictly over the limit take the gate: 4096 x 4096 is 16,777,216 pixels,
    // exactly kLargePixels, and passes freely; one more pixel waits.
    LargePicturePass(uint64_t Pixels, const std::function<bool()>& Cancelled) : held_(Pixels > kLargePixels)
    {
        // When the wait is given up the constructor throws, so no destructor runs and Leave is
        // never called for a turn not taken.
        if (held_ && !Gate().Enter(Cancelled))
            throw ReadCancelled();
    }
    ~LargePicturePass()
    {
        if (held_)
            Gate().Leave();
    }
    // Not copyable, so each Enter is matched by one Leave.
    LargePicturePass(const LargePicturePass&) = delete;
    LargePicturePass& operator=(const LargePicturePass&) = delete;

private:
    bool held_;
};

// Keeps the bytes [From, To) of the stream and stops after To.
class RangeSink : public EntrySink {
public:
    RangeSink(uint64_t From, uint64_t To, const std::function<bool()>& Cancelled)
        : from_(From), to_(To), cancelled_(Cancelled)
    {
    }
    std::vector<uint8_t> Bytes;
    // at_ counts the stream's bytes so far. With From 10 and To 20, a first chunk of 8 keeps
    // nothing; a second of 8 (bytes 8 to 16) keeps its last 6; a third reaches 24, keeps its first
    // 4 and throws EnoughRead.
    void Write(const uint8_t* Data, size_t Count) override
    {
        // Checked once per chunk, before any of it is kept.
        if (cancelled_ && cancelled_())
            throw ReadCancelled();
        const uint64_t end = at_ + Count;
        if (end > from_ && at_ < to_) {
            const uint64_t a = std::max(at_, from_), b = std::min(end, to_);
            Bytes.insert(Bytes.end(), Data + (a - at_), Data + (b - at_));
        }
        at_ = end;
        // Throwing is the only way to end the stream early; when the entry ends before To, nothing
        // is thrown and the bytes kept are fewer.
        if (at_ >= to_)
            throw EnoughRead();
    }

private:
    uint64_t at_ = 0;
    uint64_t from_, to_;
    // Held by reference: the sink must not outlive the function it was given.
    const std::function<bool()>& cancelled_;
};

// The bytes [From, From + Count) of the entry (fewer when it is shorter).
std::vector<uint8_t> ReadRange(const EntrySource& E, uint64_t From, uint64_t Count,
                               const std::function<bool()>& Cancelled)
{
    RangeSink sink(From, From + Count, Cancelled);
    // A zero count returns before anything is streamed.
    if (Count == 0)
        return {};
    // A negative recorded length counts as zero.
    const uint64_t whole = uint64_t(std::max(E.Record.FileLen, 0));
    // Reading the whole entry from its start reserves its full length at once, so the vector is
    // not grown chunk by chunk.
    if (From + Count >= whole && From == 0)
        sink.Bytes.reserve(size_t(whole));
    try {
        // Only EnoughRead is caught here; ReadCancelled and the reader's own errors reach the
        // caller.
        E.Reader->StreamEntry(E.Record, E.Name.toStdString(), sink);
    } catch (const EnoughRead&) {
    }
    return std::move(sink.Bytes);
}

// The view does not own the bytes: the vector must outlive it.
pakpreview::ByteView View(const std::vector<uint8_t>& B)
{
    return {B.data(), B.size()};
}

QString Text(const std::string& S)
{
    return QString::fromStdString(S);
}

QString MiB(uint64_t Bytes)
{
    // For example, 3,670,016 bytes give "3.5 MiB".
    return QString::number(double(Bytes) / (1024 * 1024), 'f', 1) + " MiB";
}

// The formats the decoders leave to a reader: here the toolkit's.
bool IsQtPicture(const std::string& Ext)
{
    // Only decoders of the Reader kind count, and the extension must match one of theirs exactly.
    for (const pakpreview::PictureDecoder& d : pakpreview::PictureDecoders())
        if (d.Kind == pakpreview::DecoderKind::Reader && std::find(d.Exts.begin(), d.Exts.end(), Ext) != d.Exts.end())
            return true;
    return false;
}

// A decoder's reason as a sentence of the pane: a capital first, a full stop
// last.
QString Sentence(QString S)
{
    // An empty string has no first character to raise, so it is returned as it is.
    if (S.isEmpty())
        return S;
    S[0] = S[0].toUpper();
    if (!S.endsWith('.'))
        S += '.';
    return S;
}

// C is taken by value, so the name and length already set stay on the note.
PreviewContent Note(PreviewContent C, const QString& Why)
{
    C.kind = PreviewContent::Kind::Note;
    C.Note = Why;
    return C;
}

// The size of a thumbnail of a W x H picture fitted in Side x Side.
QSize Fitted(uint32_t W, uint32_t H, int Side)
{
    // 1000 x 500 fitted in 128 gives 128 x 64; 4000 x 1 would scale to 128 x 0, and expandedTo
    // keeps it 128 x 1.
    return QSize(int(W), int(H)).scaled(Side, Side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// BMP, PNG and JPEG through Qt's readers, refused by their claimed size
// before any pixel is read. A thumbnail is read scaled where the reader can
// scale as it decodes.
PreviewContent QtPicture(PreviewContent C, const std::vector<uint8_t>& Bytes, const std::string& Ext, int Thumbnail,
                         const std::function<bool()>& Cancelled)
{
    // fromRawData copies nothing: Bytes must outlive the buffer and the reader, which they do
    // within this call.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The bytes carry no file name, so the format is judged from their content.
    reader.setDecideFormatFromContent(true);
    // Reads only the header; the size is invalid when the format cannot tell it beforehand.
    const QSize size = reader.size();
    // The product is taken in 64 bits so large claimed sizes cannot overflow an int.
    if (size.isValid() && uint64_t(size.width()) * uint64_t(size.height()) > pakpreview::kMaxPixels)
        return Note(C, QString("The picture claims %1 x %2 pixels, more than the 64 megapixels shown.")
                           .arg(size.width())
                           .arg(size.height()));
    bool fullSize = true;
    // A thumbnail is scaled only when the picture is larger than it on either side.
    if (Thumbnail > 0 && size.isValid() && (size.width() > Thumbnail || size.height() > Thumbnail)) {
        reader.setScaledSize(Fitted(uint32_t(size.width()), uint32_t(size.height()), Thumbnail));
        // When the handler cannot scale as it decodes, the reader decodes the full picture and
        // scales it afterwards, so the full pixels are held and the gate is needed.
        fullSize = !reader.supportsOption(QImageIOHandler::ScaledSize);
    }
    // A size the reader cannot tell beforehand counts as large.
    const uint64_t pixels = !fullSize ? 0
                            : size.isValid() ? uint64_t(size.width()) * uint64_t(size.height())
                                             : kLargePixels + 1;
    QImage image;
    {
        // The gate is held only while the reader decodes and is released at the block's end,
        // before the picture is described.
        const LargePicturePass pass(pixels, Cancelled);
        if (!reader.read(&image)) {
            // Qt's own words ("Unable to read image data") say nothing of why.
            const QString format = QString::fromStdString(Ext).toUpper();
            if (reader.error() == QImageReader::UnsupportedFormatError)
                return Note(C, QString("%1 is not a %2 picture Varnex can read.").arg(DisplayName(C.Name), format));
            return Note(C, QString("The picture %1 is damaged or truncated: its %2 data cannot be read.")
                               .arg(DisplayName(C.Name), format));
        }
    }
    C.kind = PreviewContent::Kind::Picture;
    C.Format = QString::fromStdString(Ext).toUpper();
    if (C.Format == "JPEG")
        C.Format = "JPG";
    // The reader hands 24-bit pictures over as 32 bits a pixel: the depth
    // shown is the file's own.
    const std::optional<pakpreview::StoredDepth> stored =
        pakpreview::StoredPictureDepth(Ext, pakpreview::ByteView(Bytes.data(), Bytes.size()));
    // The stored depth is preferred; the image's own depth is used only when the file's cannot be
    // read.
    C.ColourDepth = stored ? stored->Bits : image.depth();
    if (stored)
        C.Depth = QString::fromStdString(stored->Text());
    C.HasAlpha = image.hasAlphaChannel();
    // Qt's readers give one level.
    C.Levels = {image};
    return C;
}

QImage::Format LevelFormat(const pakpreview::Picture& P)
{
    // Both formats take 4 bytes a pixel, the row size that Row writes and ScaledLevel reads.
    return P.HasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888;
}

// Level of R as one image, filled in place a row at a time.
QImage WholeLevel(const pakpreview::PictureRows& R, size_t Level, const std::function<bool()>& Cancelled)
{
    const pakpreview::PictureLevel& l = R.Info().Levels[Level];
    QImage image(int(l.Width), int(l.Height), LevelFormat(R.Info()));
    // A null image, as when its pixels cannot be allocated, is returned without reading any row.
    if (image.isNull())
        return image;
    for (uint32_t y = 0; y < l.Height; ++y) {
        // Cancellation is checked every 256 rows, not on each row.
        if (y % 256 == 0 && Stopped(Cancelled))
            throw ReadCancelled();
        // Row writes straight into the image's scanline, so no row is copied.
        R.Row(Level, y, image.scanLine(int(y)));
    }
    return image;
}

// Level of R scaled down to To as its rows come, each pixel the mean of the
// pixels it covers: only one row of the level is held.
QImage ScaledLevel(const pakpreview::PictureRows& R, size_t Level, QSize To, const std::function<bool()>& Cancelled)
{
    const pakpreview::PictureLevel& l = R.Info().Levels[Level];
    const uint32_t w = l.Width, h = l.Height, tw = uint32_t(To.width()), th = uint32_t(To.height());
    QImage image(To, LevelFormat(R.Info()));
    if (image.isNull())
        return image;
    // One row of the source level, 4 bytes a pixel.
    std::vector<uint8_t> row(size_t(w) * 4);
    std::vector<uint32_t> column(w);
    // The target column of each source column: with w 1000 and tw 128, x 7 maps to 0 (896 / 1000)
    // and x 8 to 1 (1024 / 1000).
    for (uint32_t x = 0; x < w; ++x)
        column[x] = uint32_t(uint64_t(x) * tw / w);
    // Running sums per target pixel and channel, and the count of source pixels behind each; they
    // cover every source row of the current band.
    std::vector<uint64_t> sum(size_t(tw) * 4);
    std::vector<uint64_t> count(tw);
    uint32_t band = 0;
    // Writes the band's means into target row `band` and zeroes the sums and counts for the next
    // band.
    auto flush = [&] {
        uchar* out = image.scanLine(int(band));
        for (uint32_t tx = 0; tx < tw; ++tx) {
            for (int c = 0; c < 4; ++c)
                out[tx * 4 + c] = uchar(count[tx] ? sum[tx * 4 + c] / count[tx] : 0);
            count[tx] = 0;
        }
        std::fill(sum.begin(), sum.end(), 0);
    };
    for (uint32_t y = 0; y < h; ++y) {
        if (y % 256 == 0 && Stopped(Cancelled))
            throw ReadCancelled();
        // Target row of source row y: with h 500 and th 64, rows 0 to 7 fall in band 0 and row 8
        // in band 1. Bands only grow with y, so each is finished once and written when y leaves
        // it.
        const uint32_t ty = uint32_t(uint64_t(y) * th / h);
        if (ty != band) {
            flush();
            band = ty;
        }
        R.Row(Level, y, row.data());
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t tx = column[x];
            for (int c = 0; c < 4; ++c)
                sum[size_t(tx) * 4 + c] += row[size_t(x) * 4 + c];
            ++count[tx];
        }
    }
    // The last band is never left inside the loop, so it is written here.
    flush();
    return image;
}

} // namespace

// The same test as the picture branch of DecodePreview, so a name accepted here is decoded as a
// picture there.
bool IsPreviewPicture(const QByteArray& Name)
{
    const std::string_view name(Name.constData(), size_t(Name.size()));
    return pakpreview::IsPictureName(name) || IsQtPicture(pakpreview::ExtensionOf(name));
}

// Returns nothing only when cancelled; every other failure comes back as a Note. Pal is called
// only for a decoder that takes a palette, and a Thumbnail above zero makes one small level
// instead of all full-size levels.
std::optional<PreviewContent> DecodePreview(const EntrySource& E, const std::function<pakpreview::Palette()>& Pal,
                                            const std::function<bool()>& Cancelled, int Thumbnail)
{
    using Kind = PreviewContent::Kind;
    PreviewContent c;
    c.Name = E.Name;
    // A negative recorded length counts as zero.
    c.EntryLength = uint64_t(std::max(E.Record.FileLen, 0));
    const uint64_t length = c.EntryLength;
    const std::string name = E.Name.toStdString();
    const std::string ext = pakpreview::ExtensionOf(name);
    try {
        if (pakpreview::IsPictureName(name) || IsQtPicture(ext)) {
            // Refused on its recorded length, before any byte is read.
            if (length > kMaxPictureEntry)
                return Note(c, "The entry holds " + MiB(length) +
                                   ", more than a picture of 64 megapixels needs: it is not shown.");
            const std::vector<uint8_t> bytes = ReadRange(E, 0, length, Cancelled);
            // Qt's formats are handled whole in QtPicture, with their own gate and limits.
            if (IsQtPicture(ext))
                return QtPicture(c, bytes, ext, Thumbnail, Cancelled);
            const pakpreview::PictureDecoder* decoder = pakpreview::PictureDecoderOf(name);
            const bool needsPalette = decoder && decoder->TakesPalette;
            // A decoder that takes no palette is given the grey ramp.
            const auto d = pakpreview::PictureRows::Open(name, View(bytes), needsPalette ? Pal() : pakpreview::GreyRamp());
            if (!d)
                return Note(c, Sentence((d.TooLarge ? "Too large to show: " : "Cannot show this picture: ") + Text(d.Why)));
            const pakpreview::PictureRows& rows = *d.Value;
            const pakpreview::Picture& p = rows.Info();
            c.kind = Kind::Picture;
            c.Format = Text(p.Format);
            c.Detail = Text(p.Detail);
            c.ColourDepth = p.ColourDepth;
            c.HasAlpha = p.HasAlpha;
            // Set only when a palette was needed and the picture brings none of its own; the pane
            // thread checks it to tell of a palette that did not load.
            c.UsesPalette = needsPalette && !p.OwnPalette;
            if (Thumbnail > 0) {
                // The smallest level that is large enough, scaled down as it
                // is read when it is larger than the thumbnail.
                const size_t level = rows.LevelFor(uint32_t(Thumbnail));
                const pakpreview::PictureLevel& l = p.Levels[level];
                // A level that fits is decoded whole; a larger one is averaged down as its rows
                // come, so it is never held at full size.
                c.Levels << (l.Width <= uint32_t(Thumbnail) && l.Height <= uint32_t(Thumbnail)
                                 ? WholeLevel(rows, level, Cancelled)
                                 : ScaledLevel(rows, level, Fitted(l.Width, l.Height, Thumbnail), Cancelled));
                return c;
            }
            uint64_t pixels = 0;
            for (const pakpreview::PictureLevel& l : p.Levels)
                pixels += uint64_t(l.Width) * l.Height;
            // The gate counts every level together: a 4096 x 4096 first level is exactly at the
            // limit, but with its smaller levels added the picture takes the gate.
            const LargePicturePass pass(pixels, Cancelled);
            for (size_t i = 0; i < p.Levels.size(); ++i)
                c.Levels << WholeLevel(rows, i, Cancelled);
            return c;
        }
        if (ext == "wav") {
            if (length > pakpreview::kMaxUnpackedBytes)
                return Note(c, "The sound holds " + MiB(length) + ", more than the 256 MiB played: it is not shown.");
            const std::vector<uint8_t> bytes = ReadRange(E, 0, length, Cancelled);
            auto d = pakpreview::DecodeWav(View(bytes), length, true);
            if (!d)
                return Note(c, Sentence((d.TooLarge ? "Too large to play: " : "Cannot play this sound: ") + Text(d.Why)));
            c.kind = Kind::Sound;
            c.Sound = std::move(*d.Value);
            return c;
        }
        if (ext == "bsp") {
            // Only the first 4096 bytes are read for the lump table.
            const std::vector<uint8_t> head = ReadRange(E, 0, kMapHeaderBytes, Cancelled);
            auto d = pakpreview::DecodeBsp(View(head), length);
            if (!d)
                return Note(c, Sentence("Cannot read this map: " + Text(d.Why)));
            pakpreview::BspInfo& info = *d.Value;
            const pakpreview::BspLump& ents = info.Lumps.front();
            // The entities lump lies anywhere in the map: only its own first
            // bytes are kept as the stream passes.
            if (!info.Entities && ents.Fits) {
                // Only the first kTextBytes of the lump are kept, however long it is; the stream
                // still runs from the entry's start to the lump's end.
                const std::vector<uint8_t> lump =
                    ReadRange(E, ents.Offset, std::min<uint64_t>(ents.Length, pakpreview::kTextBytes), Cancelled);
                pakpreview::SetBspEntities(info, View(lump));
            }
            c.kind = Kind::Map;
            c.Map = std::move(info);
            c.Note = Sentence(Text(c.Map.EntitiesNote));
            return c;
        }
        // Text and hex both come from the first kTextBytes of the entry.
        const std::vector<uint8_t> first = ReadRange(E, 0, pakpreview::kTextBytes, Cancelled);
        if (pakpreview::KindOf(name, View(first)) == pakpreview::PreviewKind::Text) {
            const auto d = pakpreview::DecodeText(name, View(first), length);
            if (d) {
                c.kind = Kind::Text;
                c.Text = QString::fromStdString(d.Value->Utf8);
                c.Encoding = Text(d.Value->Encoding);
                if (d.Value->CutShort)
                    c.Note = "Only the first 1 MiB of " + MiB(length) + " is shown.";
                return c;
            }
        }
        c.kind = Kind::Hex;
        // The pane lays the lines out for its width.
        c.HexBytes = QByteArray(reinterpret_cast<const char*>(first.data()),
                                qsizetype(std::min(first.size(), pakpreview::kHexBytes)));
        if (length > pakpreview::kHexBytes)
            c.Note = "The first 64 KiB of " + MiB(length) + " are shown.";
        return c;
    } catch (const ReadCancelled&) {
        // The only path that returns nothing: the request was superseded or the loader is
        // resetting or closing.
        return std::nullopt;
    } catch (const CorruptEntry& e) {
        // Handled before the general catch, so a corrupt entry is reported with its own Why.
        return Note(c, "The entry is corrupt: " + Text(e.Why));
    } catch (const std::exception& e) {
        return Note(c, "Cannot read the entry: " + QString::fromLocal8Bit(e.what()));
    }
}

// ---------------------------------------------------------------------------

PreviewLoader::PreviewLoader(PakArchive& Pak, QObject* Parent) : QObject(Parent), pak_(Pak)
{
    // The first worker serves the pane; the rest serve thumbnails.
    workers_.emplace_back([this] { PaneLoop(); });
    // Two threads for thumbnails: the machines Varnex runs on have at
    // least two cores, and the pane keeps its own.
    for (int i = 0; i < 2; ++i)
        workers_.emplace_back([this] { ThumbLoop(); });
}

PreviewLoader::~PreviewLoader()
{
    {
        std::lock_guard lock(mutex_);
        // Raising the serial and the generation makes running decodes see themselves cancelled at
        // their next check, so the joins below do not wait for whole decodes.
        quit_ = true;
        ++paneSerial_;
        ++generation_;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

std::optional<EntrySource> PreviewLoader::Source(const QByteArray& FullName) const
{
    if (!pak_.IsOpen())
        return std::nullopt;
    const PakEntry* e = pak_.FindEntry(std::string_view(FullName.constData(), size_t(FullName.size())));
    if (!e)
        return std::nullopt;
    // Each source gets its own reader, so the threads never share one.
    auto reader = std::make_shared<PakFileReader>(pak_.PakFileName());
    reader->ReadThrough(pak_);
    return EntrySource{FullName, *e, std::move(reader)};
}

void PreviewLoader::Show(const QByteArray& FullName)
{
    // Runs on the object's thread; raising the serial first cancels any pane decode in progress,
    // even when no new job follows.
    showing_ = FullName;
    const quint64 serial = ++paneSerial_;
    if (FullName.isEmpty()) {
        {
            std::lock_guard lock(mutex_);
            // An empty name drops any job not yet taken and clears the pane.
            paneJob_.reset();
        }
        emit Shown(std::make_shared<PreviewContent>());
        return;
    }
    Job job;
    job.serial = serial;
    job.generation = generation_;
    try {
        std::optional<EntrySource> source = Source(FullName);
        if (!source) {
            // A name not in the pak shows content with only its name set.
            auto c = std::make_shared<PreviewContent>();
            c->Name = FullName;
            emit Shown(c);
            return;
        }
        job.source = std::move(*source);
        job.palette = PaletteSource();
    } catch (const std::exception& e) {
        auto c = std::make_shared<PreviewContent>();
        c->kind = PreviewContent::Kind::Note;
        c->Name = FullName;
        c->Note = "Cannot read the entry: " + QString::fromLocal8Bit(e.what());
        emit Shown(c);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Replaces any job not yet taken: only the latest request is decoded.
        paneJob_ = std::move(job);
    }
    wake_.notify_all();
}

void PreviewLoader::PaneLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || paneJob_; });
            if (quit_)
                return;
            job = std::move(*paneJob_);
            paneJob_.reset();
        }
        const quint64 serial = job.serial;
        // Cancelled as soon as Show, Reset or the destructor raises the serial.
        auto cancelled = [this, serial] { return paneSerial_ != serial; };
        std::optional<PreviewContent> c = DecodePreview(
            job.source, [&] { return LoadPalette(job.palette, job.generation); }, cancelled);
        // Checked again after decoding, since the request may have been superseded in the
        // meantime.
        if (!c || cancelled())
            continue;
        // A palette entry that does not decode leaves the grey ramp, and
        // the pane says so.
        if (c->UsesPalette && job.palette && LoadPalette(job.palette, job.generation).Source.empty())
            c->Note = "The palette " + QString::fromUtf8(job.palette->Name) +
                      " could not be read; the grey ramp is used instead.";
        PreviewPtr shown = std::make_shared<const PreviewContent>(std::move(*c));
        // Handed to the object's thread; the serial is checked again there, since Show may have
        // run while this call waited in the queue.
        QMetaObject::invokeMethod(
            this,
            [this, serial, shown] {
                if (paneSerial_ == serial)
                    emit Shown(shown);
            },
            Qt::QueuedConnection);
    }
}

// Returns a cached thumbnail or an empty image; after an empty one, ThumbnailReady tells when to
// ask again. Failed and queued names return empty without new work.
QImage PreviewLoader::Thumbnail(const QByteArray& FullName, int Size)
{
    if (QImage* cached = thumbs_.object(FullName))
        return *cached;
    if (thumbsFailed_.contains(FullName) || thumbsQueued_.contains(FullName))
        return {};
    Job job;
    job.generation = generation_;
    job.size = Size;
    try {
        std::optional<EntrySource> source = Source(FullName);
        if (!source) {
            thumbsFailed_.insert(FullName);
            return {};
        }
        job.source = std::move(*source);
        job.palette = PaletteSource();
    } catch (const std::exception&) {
        thumbsFailed_.insert(FullName);
        return {};
    }
    thumbsQueued_.insert(FullName);
    {
        std::lock_guard lock(mutex_);
        thumbJobs_.push_back(std::move(job));
        // The oldest jobs are dropped past the limit and leave the queued set, so asking for them
        // again queues them anew.
        while (thumbJobs_.size() > kMaxQueuedThumbnails) {
            thumbsQueued_.remove(thumbJobs_.front().source.Name);
            thumbJobs_.pop_front();
        }
    }
    wake_.notify_all();
    return {};
}

void PreviewLoader::ThumbLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !thumbJobs_.empty(); });
            if (quit_)
                return;
            // The newest job is taken first: the latest asked are the ones most likely in view.
            job = std::move(thumbJobs_.back());
            thumbJobs_.pop_back();
        }
        const quint64 generation = job.generation;
        // Thumbnails are dropped only on a generation change, not when the pane moves on.
        auto stale = [this, generation] { return generation_ != generation; };
        std::optional<PreviewContent> c = DecodePreview(
            job.source, [&] { return LoadPalette(job.palette, generation); }, stale, job.size);
        if (!c || stale())
            continue;
        QImage thumb;
        if (c->kind == PreviewContent::Kind::Picture && !c->Levels.isEmpty()) {
            const QImage& full = c->Levels.front();
            // A decoder may still give a picture larger than asked, as when Qt's reader cannot
            // tell the size beforehand, so it is scaled down here.
            thumb = full.width() <= job.size && full.height() <= job.size
                        ? full
                        : full.scaled(job.size, job.size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // Every thumbnail ends in one format.
            thumb = thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        const QByteArray name = job.source.Name;
        QMetaObject::invokeMethod(
            this,
            [this, generation, name, thumb] {
                // A Reset since the job began drops its result.
                if (generation_ != generation)
                    return;
                thumbsQueued_.remove(name);
                if (thumb.isNull())
                    thumbsFailed_.insert(name);
                else
                    thumbs_.insert(name, new QImage(thumb));
                emit ThumbnailReady(name);
            },
            Qt::QueuedConnection);
    }
}

void PreviewLoader::Reset()
{
    {
        std::lock_guard lock(mutex_);
        // Raising both numbers cancels the pane decode and every thumbnail decode in progress at
        // their next check.
        ++generation_;
        ++paneSerial_;
        paneJob_.reset();
        thumbJobs_.clear();
    }
    {
        std::lock_guard lock(paletteMutex_);
        // The palette cache has its own mutex, taken here apart from the job queue's.
        palettes_.clear();
    }
    thumbs_.clear();
    thumbsQueued_.clear();
    thumbsFailed_.clear();
    showing_.clear();
    emit Shown(std::make_shared<PreviewContent>());
}

// ---------------------------------------------------------------------------
// Palettes

QList<QByteArray> PreviewLoader::PaletteEntries() const
{
    QList<QByteArray> out;
    if (!pak_.IsOpen())
        return out;
    QSet<QByteArray> seen;
    // Names ending in pcx or pal, in directory order; a name met twice is listed once.
    for (const PakEntry& e : pak_.PakDir()) {
        const std::string_view name = EntryNameView(e);
        const std::string ext = pakpreview::ExtensionOf(name);
        if (ext != "pcx" && ext != "pal")
            continue;
        const QByteArray n(name.data(), qsizetype(name.size()));
        if (!seen.contains(n)) {
            seen.insert(n);
            out << n;
        }
    }
    return out;
}

QByteArray PreviewLoader::PaletteChoice() const
{
    if (!pak_.IsOpen())
        return {};
    const QString pak = QString::fromStdString(pak_.PakFileName());
    auto it = paletteChoice_.find(pak);
    // A remembered choice is kept while its entry exists, and an empty choice, meaning no palette,
    // is always kept; otherwise the colormap entry is used when the pak has one.
    if (it != paletteChoice_.end() && (it->isEmpty() || pak_.EntryExists(it->toStdString())))
        return *it;
    const std::string colormap(pakpreview::kColormapName);
    return pak_.EntryExists(colormap) ? QByteArray::fromStdString(colormap) : QByteArray();
}

void PreviewLoader::ChoosePalette(const QByteArray& Entry)
{
    if (!pak_.IsOpen())
        return;
    // Choices are remembered per pak file name.
    paletteChoice_[QString::fromStdString(pak_.PakFileName())] = Entry;
    // Thumbnails drawn with the old palette go.
    thumbs_.clear();
    thumbsFailed_.clear();
    ShowAgain();
}

std::optional<EntrySource> PreviewLoader::PaletteSource() const
{
    const QByteArray choice = PaletteChoice();
    // No choice means no source, which LoadPalette turns into the grey ramp.
    if (choice.isEmpty())
        return std::nullopt;
    return Source(choice);
}

pakpreview::Palette PreviewLoader::CurrentPalette()
{
    try {
        // Looking up the source can throw; the grey ramp is used then.
        return LoadPalette(PaletteSource(), generation_);
    } catch (const std::exception&) {
        return pakpreview::GreyRamp();
    }
}

pakpreview::Palette PreviewLoader::LoadPalette(const std::optional<EntrySource>& Source, quint64 Generation)
{
    if (!Source)
        return pakpreview::GreyRamp();
    // Position and length are in the key, so two entries of the same name are cached apart.
    const QByteArray key = Source->Name + '\0' + QByteArray::number(Source->Record.FilePos) + '\0' +
                           QByteArray::number(Source->Record.FileLen);
    {
        std::lock_guard lock(paletteMutex_);
        // The first load of a new generation empties the cache of the old one.
        if (paletteGeneration_ != Generation) {
            palettes_.clear();
            paletteGeneration_ = Generation;
        }
        if (auto it = palettes_.find(key); it != palettes_.end())
            return **it;
    }
    // A palette is at most a picture: anything longer is no palette.
    pakpreview::Palette pal = pakpreview::GreyRamp();
    if (uint64_t(std::max(Source->Record.FileLen, 0)) <= kMaxPictureEntry) {
        try {
            // Passed no cancel function, a palette read always runs to its end.
            const std::vector<uint8_t> bytes = ReadRange(*Source, 0, uint64_t(Source->Record.FileLen), {});
            const auto d = pakpreview::DecodePalette(Source->Name.toStdString(), View(bytes));
            // A palette that cannot be read or decoded leaves the grey ramp, and that result is
            // cached like any other.
            if (d)
                pal = *d.Value;
        } catch (const std::exception&) {
        }
    }
    std::lock_guard lock(paletteMutex_);
    // A palette read across a Reset is returned but not cached in the new generation.
    if (paletteGeneration_ == Generation)
        palettes_.insert(key, std::make_shared<const pakpreview::Palette>(pal));
    return pal;
}
