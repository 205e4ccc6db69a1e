#include "session/previewloader.h"

#include "platform/displayname.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

#include <algorithm>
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
struct ReadCancelled {};

// Keeps the bytes [From, To) of the stream and stops after To.
class RangeSink : public EntrySink {
public:
    RangeSink(uint64_t From, uint64_t To, const std::function<bool()>& Cancelled)
        : from_(From), to_(To), cancelled_(Cancelled)
    {
    }
    std::vector<uint8_t> Bytes;
    void Write(const uint8_t* Data, size_t Count) override
    {
        if (cancelled_ && cancelled_())
            throw ReadCancelled();
        const uint64_t end = at_ + Count;
        if (end > from_ && at_ < to_) {
            const uint64_t a = std::max(at_, from_), b = std::min(end, to_);
            Bytes.insert(Bytes.end(), Data + (a - at_), Data + (b - at_));
        }
        at_ = end;
        if (at_ >= to_)
            throw EnoughRead();
    }

private:
    uint64_t at_ = 0;
    uint64_t from_, to_;
    const std::function<bool()>& cancelled_;
};

// The bytes [From, From + Count) of the entry (fewer when it is shorter).
std::vector<uint8_t> ReadRange(const EntrySource& E, uint64_t From, uint64_t Count,
                               const std::function<bool()>& Cancelled)
{
    RangeSink sink(From, From + Count, Cancelled);
    if (Count == 0)
        return {};
    const uint64_t whole = uint64_t(std::max(E.Record.FileLen, 0));
    if (From + Count >= whole && From == 0)
        sink.Bytes.reserve(size_t(whole));
    try {
        E.Reader->StreamEntry(E.Record, E.Name.toStdString(), sink);
    } catch (const EnoughRead&) {
    }
    return std::move(sink.Bytes);
}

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
    return QString::number(double(Bytes) / (1024 * 1024), 'f', 1) + " MiB";
}

bool IsQtPicture(const std::string& Ext)
{
    return Ext == "bmp" || Ext == "png" || Ext == "jpg" || Ext == "jpeg";
}

// A decoder's reason as a sentence of the pane: a capital first, a full stop
// last.
QString Sentence(QString S)
{
    if (S.isEmpty())
        return S;
    S[0] = S[0].toUpper();
    if (!S.endsWith('.'))
        S += '.';
    return S;
}

PreviewContent Note(PreviewContent C, const QString& Why)
{
    C.kind = PreviewContent::Kind::Note;
    C.Note = Why;
    return C;
}

// BMP, PNG and JPEG through Qt's readers, refused by their claimed size
// before any pixel is read.
PreviewContent QtPicture(PreviewContent C, const std::vector<uint8_t>& Bytes, const std::string& Ext)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && uint64_t(size.width()) * uint64_t(size.height()) > pakpreview::kMaxPixels)
        return Note(C, QString("The picture claims %1 x %2 pixels, more than the 64 megapixels shown.")
                           .arg(size.width())
                           .arg(size.height()));
    QImage image;
    if (!reader.read(&image)) {
        // Qt's own words ("Unable to read image data") say nothing of why.
        const QString format = QString::fromStdString(Ext).toUpper();
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return Note(C, QString("%1 is not a %2 picture Varnex can read.").arg(DisplayName(C.Name), format));
        return Note(C, QString("The picture %1 is damaged or truncated: its %2 data cannot be read.")
                           .arg(DisplayName(C.Name), format));
    }
    C.kind = PreviewContent::Kind::Picture;
    C.Format = QString::fromStdString(Ext).toUpper();
    if (C.Format == "JPEG")
        C.Format = "JPG";
    // The reader hands 24-bit pictures over as 32 bits a pixel: the depth
    // shown is the file's own.
    const std::optional<pakpreview::StoredDepth> stored =
        pakpreview::StoredPictureDepth(Ext, pakpreview::ByteView(Bytes.data(), Bytes.size()));
    C.ColourDepth = stored ? stored->Bits : image.depth();
    if (stored)
        C.Depth = QString::fromStdString(stored->Text());
    C.HasAlpha = image.hasAlphaChannel();
    C.Levels = {image};
    return C;
}

} // namespace

QImage PictureLevelImage(const pakpreview::PictureLevel& Level, bool Alpha)
{
    QImage image(int(Level.Width), int(Level.Height), QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    const size_t row = size_t(Level.Width) * 4;
    for (uint32_t y = 0; y < Level.Height; ++y)
        std::memcpy(image.scanLine(int(y)), Level.Rgba.data() + y * row, row);
    return Alpha ? image : image.convertToFormat(QImage::Format_RGBX8888);
}

bool IsPreviewPicture(const QByteArray& Name)
{
    const std::string_view name(Name.constData(), size_t(Name.size()));
    return pakpreview::IsPictureName(name) || IsQtPicture(pakpreview::ExtensionOf(name));
}

std::optional<PreviewContent> DecodePreview(const EntrySource& E, const std::function<pakpreview::Palette()>& Pal,
                                            const std::function<bool()>& Cancelled, bool FirstLevelOnly)
{
    using Kind = PreviewContent::Kind;
    PreviewContent c;
    c.Name = E.Name;
    c.EntryLength = uint64_t(std::max(E.Record.FileLen, 0));
    const uint64_t length = c.EntryLength;
    const std::string name = E.Name.toStdString();
    const std::string ext = pakpreview::ExtensionOf(name);
    try {
        if (pakpreview::IsPictureName(name) || IsQtPicture(ext)) {
            if (length > kMaxPictureEntry)
                return Note(c, "The entry holds " + MiB(length) +
                                   ", more than a picture of 64 megapixels needs: it is not shown.");
            const std::vector<uint8_t> bytes = ReadRange(E, 0, length, Cancelled);
            if (IsQtPicture(ext))
                return QtPicture(c, bytes, ext);
            const bool needsPalette = ext == "wal";
            const auto d = pakpreview::DecodePicture(name, View(bytes), needsPalette ? Pal() : pakpreview::GreyRamp());
            if (!d)
                return Note(c, Sentence((d.TooLarge ? "Too large to show: " : "Cannot show this picture: ") + Text(d.Why)));
            const pakpreview::Picture& p = *d.Value;
            c.kind = Kind::Picture;
            c.Format = Text(p.Format);
            c.Detail = Text(p.Detail);
            c.ColourDepth = p.ColourDepth;
            c.HasAlpha = p.HasAlpha;
            c.UsesPalette = !p.OwnPalette && p.Format == "WAL";
            for (const pakpreview::PictureLevel& l : p.Levels) {
                c.Levels << PictureLevelImage(l, p.HasAlpha);
                if (FirstLevelOnly)
                    break;
            }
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
            const std::vector<uint8_t> head = ReadRange(E, 0, kMapHeaderBytes, Cancelled);
            auto d = pakpreview::DecodeBsp(View(head), length);
            if (!d)
                return Note(c, Sentence("Cannot read this map: " + Text(d.Why)));
            pakpreview::BspInfo& info = *d.Value;
            const pakpreview::BspLump& ents = info.Lumps.front();
            // The entities lump lies anywhere in the map: only its own first
            // bytes are kept as the stream passes.
            if (!info.Entities && ents.Fits) {
                const std::vector<uint8_t> lump =
                    ReadRange(E, ents.Offset, std::min<uint64_t>(ents.Length, pakpreview::kTextBytes), Cancelled);
                pakpreview::SetBspEntities(info, View(lump));
            }
            c.kind = Kind::Map;
            c.Map = std::move(info);
            c.Note = Sentence(Text(c.Map.EntitiesNote));
            return c;
        }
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
        return std::nullopt;
    } catch (const CorruptEntry& e) {
        return Note(c, "The entry is corrupt: " + Text(e.Why));
    } catch (const std::exception& e) {
        return Note(c, "Cannot read the entry: " + QString::fromLocal8Bit(e.what()));
    }
}

// ---------------------------------------------------------------------------

PreviewLoader::PreviewLoader(PakArchive& Pak, QObject* Parent) : QObject(Parent), pak_(Pak)
{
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
    auto reader = std::make_shared<PakFileReader>(pak_.PakFileName());
    reader->ReadThrough(pak_);
    return EntrySource{FullName, *e, std::move(reader)};
}

void PreviewLoader::Show(const QByteArray& FullName)
{
    showing_ = FullName;
    const quint64 serial = ++paneSerial_;
    if (FullName.isEmpty()) {
        {
            std::lock_guard lock(mutex_);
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
        auto cancelled = [this, serial] { return paneSerial_ != serial; };
        std::optional<PreviewContent> c = DecodePreview(
            job.source, [&] { return LoadPalette(job.palette, job.generation); }, cancelled);
        if (!c || cancelled())
            continue;
        // A palette entry that does not decode leaves the grey ramp, and
        // the pane says so.
        if (c->UsesPalette && job.palette && LoadPalette(job.palette, job.generation).Source.empty())
            c->Note = "The palette " + QString::fromUtf8(job.palette->Name) +
                      " could not be read; the grey ramp is used instead.";
        PreviewPtr shown = std::make_shared<const PreviewContent>(std::move(*c));
        QMetaObject::invokeMethod(
            this,
            [this, serial, shown] {
                if (paneSerial_ == serial)
                    emit Shown(shown);
            },
            Qt::QueuedConnection);
    }
}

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
            job = std::move(thumbJobs_.back());
            thumbJobs_.pop_back();
        }
        const quint64 generation = job.generation;
        auto stale = [this, generation] { return generation_ != generation; };
        std::optional<PreviewContent> c = DecodePreview(
            job.source, [&] { return LoadPalette(job.palette, generation); }, stale, true);
        if (!c || stale())
            continue;
        QImage thumb;
        if (c->kind == PreviewContent::Kind::Picture && !c->Levels.isEmpty()) {
            const QImage& full = c->Levels.front();
            thumb = full.width() <= job.size && full.height() <= job.size
                        ? full
                        : full.scaled(job.size, job.size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            thumb = thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        const QByteArray name = job.source.Name;
        QMetaObject::invokeMethod(
            this,
            [this, generation, name, thumb] {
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
        ++generation_;
        ++paneSerial_;
        paneJob_.reset();
        thumbJobs_.clear();
    }
    {
        std::lock_guard lock(paletteMutex_);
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
    if (it != paletteChoice_.end() && (it->isEmpty() || pak_.EntryExists(it->toStdString())))
        return *it;
    const std::string colormap(pakpreview::kColormapName);
    return pak_.EntryExists(colormap) ? QByteArray::fromStdString(colormap) : QByteArray();
}

void PreviewLoader::ChoosePalette(const QByteArray& Entry)
{
    if (!pak_.IsOpen())
        return;
    paletteChoice_[QString::fromStdString(pak_.PakFileName())] = Entry;
    // Thumbnails drawn with the old palette go.
    thumbs_.clear();
    thumbsFailed_.clear();
    ShowAgain();
}

std::optional<EntrySource> PreviewLoader::PaletteSource() const
{
    const QByteArray choice = PaletteChoice();
    if (choice.isEmpty())
        return std::nullopt;
    return Source(choice);
}

pakpreview::Palette PreviewLoader::CurrentPalette()
{
    try {
        return LoadPalette(PaletteSource(), generation_);
    } catch (const std::exception&) {
        return pakpreview::GreyRamp();
    }
}

pakpreview::Palette PreviewLoader::LoadPalette(const std::optional<EntrySource>& Source, quint64 Generation)
{
    if (!Source)
        return pakpreview::GreyRamp();
    const QByteArray key = Source->Name + '\0' + QByteArray::number(Source->Record.FilePos) + '\0' +
                           QByteArray::number(Source->Record.FileLen);
    {
        std::lock_guard lock(paletteMutex_);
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
            const std::vector<uint8_t> bytes = ReadRange(*Source, 0, uint64_t(Source->Record.FileLen), {});
            const auto d = pakpreview::DecodePalette(Source->Name.toStdString(), View(bytes));
            if (d)
                pal = *d.Value;
        } catch (const std::exception&) {
        }
    }
    std::lock_guard lock(paletteMutex_);
    if (paletteGeneration_ == Generation)
        palettes_.insert(key, std::make_shared<const pakpreview::Palette>(pal));
    return pal;
}
