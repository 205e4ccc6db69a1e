// varnex-fuzz-corpus OUTDIR: writes the seed inputs of the fuzz harnesses,
// small versions of the engine and command-line test fixtures:
//   OUTDIR/pak/     paks (for fuzz_open and fuzz_cli)
//   OUTDIR/unpack/  FileLen (4 bytes), two block-size bytes, a packed stream
//   OUTDIR/tree/    record names separated by NUL bytes
//   OUTDIR/journal/ journals of changes to fuzzutil::JournalPak cut short
//                   at one of their writes (for fuzz_journal)
//   OUTDIR/preview/ a decoder byte and a picture, sound, map or text
//                   (previewfixtures.h, for fuzz_preview)
//   OUTDIR/images/  small BMP, PNG and JPEG pictures (for fuzz_images)
#include "fuzzutil.h"
#include "packstream.h"
#include "previewfixtures.h"
#include "previewinput.h"
#include "pakfiles.h"

#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Copies the characters of s without a terminating NUL, so B("abc") gives three bytes.
Bytes B(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Byte i is seed + 7*i + 13*(i / 256), modulo 256. Because 7*256 is a multiple of 256, the 7*i
// term alone would repeat every 256 bytes. The second term shifts each 256-byte block by 13, so
// for seed 9, byte 0 is 9 and byte 256 is 22.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8) * 13);
    return b;
}

// Data blocks in the order added, then the directory; records can be given
// raw to make odd or hostile paks.
class Pak {
public:
    // Stored data: its FileLen and PackedLen are both the byte count, with Compressed 0.
    Pak& Stored(const std::string& name, const Bytes& data) { return Add(name, data, int32_t(data.size()), 0); }
    // The stream is kept byte for byte. fileLen is only the claimed unpacked size and is never
    // checked against the stream.
    Pak& Packed(const std::string& name, const Bytes& stream, int32_t fileLen) { return Add(name, stream, fileLen, 1); }
    // Adds a record with no data block, so pos, len and packed may point anywhere, even outside
    // the pak. The name goes through the shared long-name store.
    Pak& Raw(const std::string& name, int32_t pos, int32_t len, int32_t packed, int32_t compressed)
    {
        pakfiles::PakEntry e;
        pakfiles::SetEntryName(e, name, *names_);
        e.FilePos = pos;
        e.FileLen = len;
        e.PackedLen = packed;
        e.Compressed = compressed;
        recs_.push_back(e);
        return *this;
    }
    // The offset the next data block will get: the 12-byte header, then every block so far. An
    // empty Pak gives 12.
    int32_t Pos() const { return int32_t(12 + data_.size()); }

    // The 72-byte record layout, under "PACK" unless another ident is given.
    Bytes Build(const char* ident = "PACK") const { return Build(pakfiles::CodecOf(pakfiles::PakFormat::Records72), ident); }
    // The records in the layout Codec (under its ident unless given).
    Bytes Build(const pakfiles::RecordCodec& Codec, const char* ident = nullptr) const
    {
        // A null ident falls back to the codec's own ident.
        if (!ident)
            ident = Codec.Ident.data();
        // Twelve zero bytes hold the header's place. DirOffset is only known after the data is in,
        // so the header is encoded last, into these bytes.
        Bytes out(12);
        out.insert(out.end(), data_.begin(), data_.end());
        pakfiles::PakHeader h;
        // Exactly four characters are copied, so ident must have at least four.
        std::copy(ident, ident + 4, h.Ident.begin());
        h.DirOffset = int32_t(out.size());
        // For example, three records in the 72-byte layout give 216.
        h.DirLength = uint32_t(recs_.size() * Codec.RecordSize);
        const std::vector<uint8_t> dir = Codec.EncodeDirectory(recs_);
        out.insert(out.end(), dir.begin(), dir.end());
        pakfiles::EncodeHeader(h, out.data());
        return out;
    }

private:
    // The position is taken before the data is appended, so FilePos is the block's first byte.
    Pak& Add(const std::string& name, const Bytes& stored, int32_t fileLen, int32_t compressed)
    {
        Raw(name, Pos(), fileLen, int32_t(stored.size()), compressed);
        data_.insert(data_.end(), stored.begin(), stored.end());
        return *this;
    }
    Bytes data_;
    std::vector<pakfiles::PakEntry> recs_;
    // Names longer than a record holds in itself (only the 128-byte layout
    // writes them whole); shared, so a copy's records still point at them.
    std::shared_ptr<pakfiles::LongNames> names_ = std::make_shared<pakfiles::LongNames>();
};

// Overwrites four bytes little-endian at offset at, so b must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Truncates any old file. The result is false when opening or writing failed.
bool Write(const fs::path& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, before any directory is made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: varnex-fuzz-corpus OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    // The overload without an error code throws when a directory cannot be made.
    for (const char* sub : {"pak", "unpack", "tree", "journal", "preview", "images"})
        fs::create_directories(out / sub);
    bool ok = true;
    auto put = [&](const char* sub, const std::string& name, const Bytes& data) {
        // Write is evaluated before ok, so a failed seed does not stop later seeds from being
        // written, while ok still stays false.
        ok = Write(out / sub / name, data) && ok;
    };

    // --- preview decoders: the decoder's byte, then the entry
    {
        namespace pf = previewfixtures;
        // A seed is the decoder byte, then the entry.
        auto seed = [&](const std::string& name, uint8_t decoder, const Bytes& entry) {
            Bytes b{decoder};
            b.insert(b.end(), entry.begin(), entry.end());
            put("preview", name, b);
        };
        using previewinput::PictureByte, previewinput::OtherByte;
        seed("wal", PictureByte("wal"), pf::Wal(8, 4));
        seed("wal-palette", PictureByte("wal"), pf::PalWal(8, 4));
        seed("pcx8", PictureByte("pcx"), pf::Pcx(7, 3, 1));
        seed("pcx24", PictureByte("pcx"), pf::Pcx(5, 2, 3));
        // The fourth argument is 32 for types 2 and 10 and 8 for the others. The last argument is
        // true only for types 10 and 11.
        for (int type : {1, 2, 3, 9, 10, 11})
            seed("tga" + std::to_string(type), PictureByte("tga"), pf::Tga(type, 4, 3, (type & 7) == 2 ? 32 : 8, type > 9));
        seed("tga16", PictureByte("tga"), pf::Tga(10, 4, 3, 16, false));
        // The palette decoder gets both a PCX and a bare palette.
        seed("palette-pcx", OtherByte(previewinput::kPalette), pf::Pcx(2, 2, 1));
        seed("palette-pal", OtherByte(previewinput::kPalette), pf::TestPalette());
        seed("wav8", OtherByte(previewinput::kSound), pf::Wav(1, 8, 11025, {0, 128, 255, 7}));
        seed("wav16", OtherByte(previewinput::kSound), pf::Wav(2, 16, 22050, Pattern(16, 2)));
        seed("bsp29", OtherByte(previewinput::kMap), pf::Bsp(29, "{\n\"classname\" \"worldspawn\"\n}\n"));
        seed("bsp38", OtherByte(previewinput::kMap), pf::Bsp(38, "{}"));
        // The first text is UTF-8 with a tab and CRLF. The second has a lone high byte, which is
        // not valid UTF-8.
        seed("text", OtherByte(previewinput::kText), B("caf\xC3\xA9\tbind x \"+attack\"\r\n"));
        seed("latin1", OtherByte(previewinput::kText), B("cr\xE8me\n"));
    }

    // --- BMP, PNG and JPEG of 1 to 4 channels
    {
        // stb's write callback: each chunk it emits is appended to the Bytes passed as its
        // context.
        auto keep = [](void* To, void* Data, int Size) {
            auto* b = static_cast<Bytes*>(To);
            b->insert(b->end(), static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
        };
        for (int channels = 1; channels <= 4; ++channels) {
            const int w = 7, h = 5;
            Bytes px;
            // Pixel values are i*37 modulo 256, so neighbouring samples differ.
            for (int i = 0; i < w * h * channels; ++i)
                px.push_back(uint8_t(i * 37));
            Bytes png, bmp, jpg;
            // A stride of w * channels means the rows are tightly packed.
            stbi_write_png_to_func(keep, &png, w, h, channels, px.data(), w * channels);
            stbi_write_bmp_to_func(keep, &bmp, w, h, channels, px.data());
            stbi_write_jpg_to_func(keep, &jpg, w, h, channels, px.data(), 90);
            const std::string n = std::to_string(channels);
            put("images", "png" + n, png);
            put("images", "bmp" + n, bmp);
            put("images", "jpg" + n, jpg);
            // The same headers for the preview's reading of their depth.
            for (const auto& [ext, bytes] : {std::pair{"png", &png}, std::pair{"bmp", &bmp}, std::pair{"jpg", &jpg}}) {
                // PictureByte gives 0 for an extension that has no decoder.
                Bytes b{previewinput::PictureByte(ext)};
                b.insert(b.end(), bytes->begin(), bytes->end());
                put("preview", std::string("depth-") + ext + n, b);
            }
        }
    }

    // --- packed streams (unpack seeds, and packed entries of the paks)
    const Bytes big = Pattern(3000, 5);
    // Runs of 40 bytes, in turn zeros, 'r', and the repeating 0-4 pattern i % 5. These give zero,
    // byte-run and back-copy commands.
    Bytes runs(500, 0);
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = uint8_t((i / 40) % 3 == 0 ? 0 : (i / 40) % 3 == 1 ? 'r' : i % 5);
    // 0x3F is a literal of 64 bytes, which is the longest a literal can be. It is followed by 64
    // bytes and the end byte 255.
    Bytes lit64(1, 0x3F);
    for (int i = 0; i < 64; ++i)
        lit64.push_back(uint8_t(i * 3));
    lit64.push_back(0xFF);
    // After 257 packed bytes, 0xC0 copies 2 bytes from 0xFF+2 = 257 back, the farthest allowed,
    // and then 0xFF ends the stream: 257 + 2 = 259.
    Bytes far = packstream::Pack(Pattern(257, 9), {.EndByte = false});
    far.insert(far.end(), {0xC0, 0xFF, 0xFF});
    struct Stream {
        const char* name;
        Bytes bytes;
        uint32_t fileLen;
    };
    // The pak seeds below take streams by index (5, 7, 8, 11, 12), so reordering this list changes
    // those entries. For example, backcopy is the literal "ab", then 0xC3 copying 5 bytes from 2
    // back ("ababa"), which makes 7.
    const std::vector<Stream> streams = {
        {"backcopy", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, 7},
        {"zeros", {0x40, 0x7F, 0xFF}, 67},
        {"byteruns", {0x80, 'v', 0xBF, 'w', 0xFF}, 67},
        {"literal64", lit64, 64},
        {"far", far, 259},
        {"skips", {0xFE, 0xFE, 0x01, 'a', 'b', 0xFE, 0xC3, 0x00, 0xFE, 0xFE, 0xFF}, 7},
        {"empty", {0xFF}, 0},
        {"overlap", {0x02, 'a', 'b', 'c', 0xFD, 0x01, 0xFF}, 66},
        {"noend", {0x01, 'a', 'b', 0xC3, 0x00}, 7},
        {"hostile-read", {0x3F, 'a'}, 64},
        {"hostile-copy", {0xC5, 0x10, 0xFF}, 7},
        {"pattern", packstream::Pack(big, {.EndByte = false, .SkipEvery = 5}), uint32_t(big.size())},
        {"runs", packstream::Pack(runs), uint32_t(runs.size())},
    };
    for (const Stream& s : streams) {
        // For backcopy the seed starts with 07 00 00 00. It then has 6 % 12 = 6 (stream size) and
        // 7 % 12 = 7 (FileLen), followed by the stream.
        Bytes seed(6, 0);
        Put32(seed, 0, s.fileLen);
        seed[4] = uint8_t(s.bytes.size() % 12);
        seed[5] = uint8_t(s.fileLen % 12);
        seed.insert(seed.end(), s.bytes.begin(), s.bytes.end());
        put("unpack", s.name, seed);
    }

    // --- paks
    const std::string longName(56, 'L');
    // Header only: DirOffset 12 and DirLength 0.
    put("pak", "empty", Pak().Build());
    // The last record repeats the first name with other data. "Readme" differs from the others in
    // case.
    put("pak", "names", Pak().Stored("maps/e1m1.bsp", B("bsp")).Stored(longName, B("x")).Stored("Readme", B("r"))
                            .Stored("maps/e1m1.bsp", B("dup")).Build());
    put("pak", "wrong-ident", Pak().Stored("a", B("1")).Stored("b", B("2")).Build("PACX"));
    {
        Pak p;
        for (const char* n : {"readme.txt", "maps/e1m1.bsp", "pics/a.wal", "maps/e1m2.bsp", "maps/sub/x.bsp",
                              "pics/b.wal", "config.cfg"})
            p.Stored(n, B(n));
        put("pak", "tree", p.Build());
    }
    // Names with a leading, trailing or doubled slash, a file that is also a folder ("maps"),
    // parent steps, a drive letter and backslashes.
    put("pak", "odd-names", Pak().Stored("/x", B("1")).Stored("a/", B("2")).Stored("a//b", B("3"))
                                .Stored("maps", B("4")).Stored("maps/x", B("5")).Stored("../up", B("6"))
                                .Stored("c:\\w", B("7")).Stored("a\\..\\b", B("8")).Build());
    {
        Pak p;
        p.Packed("skip.bsp", streams[5].bytes, 7).Packed("overlap.bsp", streams[7].bytes, 66)
            .Packed("noend.bsp", streams[8].bytes, 7).Packed("big/level.bsp", streams[11].bytes, int32_t(big.size()))
            .Packed("sounds/runs.wav", streams[12].bytes, int32_t(runs.size()));
        // at is where "data.txt" will be stored. "maps/zero.bsp" claims 4 bytes there with a
        // PackedLen of 0. "empty.txt" has zero length at the same spot. "empty-far.txt" has zero
        // length at 1 MiB, past the end.
        const int32_t at = p.Pos();
        p.Stored("data.txt", B("data")).Raw("maps/zero.bsp", at, 4, 0, 0).Raw("empty.txt", at, 0, 0, 0)
            .Raw("empty-far.txt", 1 << 20, 0, 0, 0);
        put("pak", "foreign", p.Build());
    }
    {
        // Each record is bad in its own way.
        Pak p;
        p.Stored("good", B("good"));
        // A negative position, lengths of 2^30 from offset 12, 0x7FFFFFFF bytes claimed from a
        // 4-byte packed block, a record covering the 12-byte header, and the hostile-copy stream.
        p.Raw("negative", -5, 4, 4, 0).Raw("past-end", 12, 1 << 30, 1 << 30, 0).Raw("huge-unpack", 12, 0x7FFFFFFF, 4, 1)
            .Raw("on-header", 0, 12, 12, 0).Packed("corrupt", Bytes{0xC5, 0x10, 0xFF}, 7);
        put("pak", "bad-records", p.Build());
    }
    {
        // The other layouts, a name of the 128-byte layout's whole field, and
        // directories of 576 bytes (nine 64-byte or eight 72-byte records),
        // which fit both layouts of "PACK".
        const pakfiles::RecordCodec& r64 = pakfiles::CodecOf(pakfiles::PakFormat::Records64);
        const pakfiles::RecordCodec& r128 = pakfiles::CodecOf(pakfiles::PakFormat::Records128);
        Pak p;
        p.Stored("maps/e1m1.bsp", B("bsp")).Stored("Readme", B("r")).Stored("sounds/a.wav", Pattern(40, 5));
        put("pak", "layout64", p.Build(r64));
        Pak w;
        // The name is 7 + 113 = 120 characters.
        w.Stored("maps/e1m1.bsp", B("bsp")).Stored("sounds/" + std::string(113, 'w'), B("w")).Stored("x", B("x"));
        put("pak", "layout128", w.Build(r128));
        Pak nine, eight;
        // Entry i holds 3 + i bytes, so each entry differs in both length and content.
        for (int i = 0; i < 9; ++i)
            nine.Stored("n" + std::to_string(i), Pattern(size_t(3 + i), uint8_t(i)));
        for (int i = 0; i < 8; ++i)
            eight.Stored("e" + std::to_string(i), Pattern(size_t(3 + i), uint8_t(i)));
        put("pak", "ambiguous64", nine.Build(r64));
        put("pak", "ambiguous72", eight.Build());
        // The default 72-byte layout, written under the "SPAK" ident.
        put("pak", "spak-odd", Pak().Stored("a", B("abc")).Build("SPAK"));
    }
    {
        // One record: header, 3 data bytes, then the directory at offset 15 with length 72, for 87
        // bytes. Each variant below starts from a fresh copy, so only one header field is broken
        // at a time.
        Bytes pak = Pak().Stored("a", B("abc")).Build();
        Bytes p = pak;
        Put32(p, 8, 73);  // not a multiple of 72
        put("pak", "dir-length", p);
        p = pak;
        Put32(p, 4, 5);  // inside the header
        put("pak", "dir-offset", p);
        p = pak;
        Put32(p, 8, 0xFFFFFFB8u);  // far past the end
        put("pak", "dir-huge", p);
        // Eight bytes end inside the header, before its directory length.
        put("pak", "short", Bytes(pak.begin(), pak.begin() + 8));
    }

    // --- names for the tree
    auto names = [&](const char* file, std::initializer_list<std::string> list) {
        // Names are joined by single NUL bytes with none after the last, so {"a", "b"} gives 'a',
        // 0, 'b'. An empty name in the middle gives two NULs in a row.
        Bytes b;
        for (const std::string& n : list) {
            if (!b.empty())
                b.push_back(0);
            b.insert(b.end(), n.begin(), n.end());
        }
        put("tree", file, b);
    };
    names("example", {"readme.txt", "maps/e1m1.bsp", "pics/a.wal", "maps/e1m2.bsp", "maps/sub/x.bsp", "pics/b.wal",
                      "config.cfg"});
    names("order", {"b/1", "a/2", "b/3", "Maps/a", "maps/b"});
    names("odd", {"/x", "a/", "a//b", "maps", "maps/x", "maps", "", "a/b", "a/b/c", "a/b"});
    names("deep", {"a/b/c/d/e", "a/b/x", "a/y", longName, std::string(28, '/'), "q/" + std::string(54, 'z')});
    names("extract", {"../up", "a/../../b", "c:x", "\\abs", "a\\..\\b", "ok/.", "ok/..", "dir/", "fine/name.wal"});

    // --- journals: each change killed at some of its writes, the journal
    // it leaves copied out before anything else runs
    {
        using namespace pakfiles;
        // Scratch room below OUTDIR, removed once every journal is taken.
        const fs::path work = out / "journal-work";
        fs::create_directories(work);
        const std::string pakPath = (work / "fuzz.pak").string();
        const std::string disk = (work / "new").string();
        using Op = void (*)(PakArchive&, const std::string&);
        const std::pair<const char*, Op> ops[] = {
            {"delete", [](PakArchive& p, const std::string&) { p.DeleteEntry("b"); }},
            {"deletes", [](PakArchive& p, const std::string&) { p.DeleteEntries({"a", "c"}); }},
            {"grow", [](PakArchive& p, const std::string& d) { p.UpdateEntry("b", d); }},
            {"shrink", [](PakArchive& p, const std::string& d) { p.UpdateEntry("maps/big", d); }},
            {"add", [](PakArchive& p, const std::string& d) { p.AddFileToPak(d, "n"); p.SavePakDir(); }},
            {"rename", [](PakArchive& p, const std::string&) { p.RenameDirectory("maps/", "m/"); p.SavePakDir(); }},
            // A batch that also meets names the pak holds: one plan with
            // moves both ways, some through scratch room.
            {"mixed",
             [](PakArchive& p, const std::string& d) {
                 for (const char* name : {"n", "c", "a", "maps/big", "n"})
                     p.AddFileToPak(d, name);
                 p.SavePakDir();
             }},
        };
        // Every round starts from this same pak.
        const Bytes pak = fuzzutil::JournalPak();
        fuzzutil::QuietServices quiet;
        for (const auto& [name, op] : ops) {
            // Round at stops the op at its at-th fault point. The loop ends with the first round
            // the op finishes, so an op with k fault points leaves the journals of rounds 1 to k.
            for (int64_t at = 1;; ++at) {
                // The pak and the disk file are rewritten every round, so no round sees what an
                // earlier one changed. Only "shrink" gets the 40-byte file.
                ok = Write(pakPath, pak) && Write(disk, Pattern(std::string(name) == "shrink" ? 40 : 1500, 3)) && ok;
                PakArchive p(quiet);
                p.OpenPak(pakPath);
                faults::Plan plan;
                plan.At = at;
                plan.Do = faults::Action::Stop;
                // Armed only after OpenPak, so the count starts with the op's own steps.
                faults::Arm(plan);
                bool stopped = false;
                try {
                    op(p, disk);
                } catch (const faults::MachineStopped&) {
                    stopped = true;
                }
                // Disarmed before the journal is copied and removed, so those steps run without
                // the plan.
                faults::Disarm();
                if (!stopped)
                    break;
                // Copy errors go to ec and do not clear ok, so a round that left no journal just
                // gives no seed.
                std::error_code ec;
                fs::copy_file(JournalPath(pakPath), out / "journal" / (std::string(name) + "-" + std::to_string(at)),
                              fs::copy_options::overwrite_existing, ec);
                // Removed so the next round starts with no journal beside the pak.
                RemoveFile(JournalPath(pakPath));
            }
        }
        fs::remove_all(work);
    }

    // Exit 1 if any seed failed to be written.
    if (!ok) {
        std::fprintf(stderr, "varnex-fuzz-corpus: cannot write below %s\n", argv[1]);
        return 1;
    }
    return 0;
}
