// varnex-cli on every record layout: each command through a table, run on a
// small pak of each layout written byte by byte; create --format, list
// --format, check's report and convert.
#include "clirun.h"

#include <filesystem>

using namespace testutil;
using pakfiles::FileExists;
using clitest::RunCli;
using clitest::Str;

namespace {

struct Layout {
    int bits;
    const char* title;
};
constexpr Layout kLayouts[] = {{72, "72-byte records"}, {64, "64-byte records"}, {128, "128-byte records"}};

PakBuilder Small(int Bits)
{
    PakBuilder b;
    b.Layout(Bits).Stored("maps/a.bsp", "aaaa").Stored("b.txt", "bb").Stored("maps/sub/c.wav", "ccc");
    return b;
}

} // namespace

TEST(CliLayouts, EveryCommandWorksOnEveryLayout)
{
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.bits);
        TempDir t;
        const std::string pak = t / "p.pak";
        Small(l.bits).WriteTo(pak);
        WriteFile(t / "src/n.txt", "nnnnn");
        const std::string bits = std::to_string(l.bits);
        const std::string note = l.bits == 72 ? "" : std::string(" (") + l.title + ")";
        struct Step {
            std::vector<std::string> args;
            std::string out;  // whole standard output; "*" when not compared
        } steps[] = {
            {{"list", "--format", pak},
             std::string("# ") + l.title + "\nmaps/a.bsp\t4\t4\t0\t12\nb.txt\t2\t2\t0\t16\nmaps/sub/c.wav\t3\t3\t0\t18\n"},
            {{"ls", pak, "maps"}, "a.bsp\t0.0kb\t0%\nsub/\n"},
            {{"find", pak, "*.wav"}, "maps/sub/c.wav\n"},
            {{"cat", pak, "b.txt"}, "bb"},
            {{"extract", pak, "-C", t / "out", "maps/"}, ""},
            {{"add", pak, "-p", "new", t / "src/n.txt"}, ""},
            {{"rename", pak, "b.txt", "d.txt"}, ""},
            {{"rename", pak, "maps/", "m/"}, ""},
            {{"delete", pak, "m/a.bsp"}, ""},
            {{"check", pak}, pak + ": ok, 3 entries" + note + "\n"},
            {{"list", pak}, "d.txt\t2\t2\t0\t12\nm/sub/c.wav\t3\t3\t0\t14\nnew/n.txt\t5\t5\t0\t17\n"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.args[0]);
            const auto r = RunCli(s.args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, s.out);
        }
        EXPECT_EQ(Str(ReadFile(t / "out/maps/sub/c.wav")), "ccc");
        PakBuilder want;
        want.Layout(l.bits).Stored("d.txt", "bb").Stored("m/sub/c.wav", "ccc").Stored("new/n.txt", "nnnnn");
        EXPECT_EQ(ReadFile(pak), want.Build());
    }
}

TEST(CliLayouts, CreateTakesTheLayoutAndRefusesAnUnknownOne)
{
    TempDir t;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.bits);
        const std::string pak = t / ("new" + std::to_string(l.bits) + ".pak");
        ASSERT_EQ(RunCli({"create", pak, "--format", std::to_string(l.bits)}).code, 0);
        EXPECT_EQ(ReadFile(pak), PakBuilder().Layout(l.bits).Build());
    }
    // The default is the game's layout.
    ASSERT_EQ(RunCli({"create", t / "plain.pak"}).code, 0);
    EXPECT_EQ(ReadFile(t / "plain.pak"), PakBuilder().Build());
    const auto r = RunCli({"create", t / "odd.pak", "--format", "96"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--format takes 72, 64 or 128, not 96"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(t / "odd.pak"));
}

// An empty pak reads as 72-byte records whatever it was created as: add
// --format gives its first records the layout it was made for, and refuses
// a pak that holds another.
TEST(CliLayouts, AddWithFormatFillsAnEmptyPakInThatLayout)
{
    TempDir t;
    WriteFile(t / "a.txt", "abc");
    const std::string pak = t / "p.pak";
    auto r = RunCli({"create", pak, "--format", "64"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("reads as 72-byte records until it holds entries; add its first ones with \"add --format 64\""),
              std::string::npos) << r.err;
    r = RunCli({"add", pak, "--format", "64", t / "a.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(pak), PakBuilder().Layout(64).Stored("a.txt", "abc").Build());
    // Now the bytes tell: a plain add keeps the layout.
    WriteFile(t / "b.txt", "b");
    ASSERT_EQ(RunCli({"add", pak, t / "b.txt"}).code, 0);
    EXPECT_EQ(ReadFile(pak), PakBuilder().Layout(64).Stored("a.txt", "abc").Stored("b.txt", "b").Build());
    r = RunCli({"add", pak, "--format", "72", t / "a.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(pak + ": it holds 64-byte records, not 72-byte records"), std::string::npos) << r.err;
    // 128 cannot be taken by a "PACK" pak, even an empty one.
    ASSERT_EQ(RunCli({"create", t / "e.pak"}).code, 0);
    EXPECT_EQ(RunCli({"add", t / "e.pak", "--format", "128", t / "a.txt"}).code, 1);
    EXPECT_EQ(ReadFile(t / "e.pak").size(), 12u);
}

TEST(CliLayouts, CheckNamesTheLayoutAndTheLayoutsTriedForAPakThatFitsNone)
{
    TempDir t;
    Bytes odd = Small(128).Build();
    PutLE32(odd, 8, 3 * 128 - 8);
    WriteFile(t / "odd.sin", odd);
    auto r = RunCli({"check", t / "odd.sin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("directory: its length 376 is not a multiple of 128 (layouts tried: 128-byte records)"),
              std::string::npos)
        << r.out;
    r = RunCli({"list", t / "odd.sin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not a multiple of 128 (layouts tried: 128-byte records)"), std::string::npos) << r.err;

    // A problem in a pak of 64-byte records: the closing line names the layout.
    PakBuilder bad;
    bad.Layout(64).Stored("a", "a").Raw({"far", 12, 1000, 1000, 0});
    bad.WriteTo(t / "bad.pak");
    r = RunCli({"check", t / "bad.pak"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("1 problem found (64-byte records)"), std::string::npos) << r.err;
}

TEST(CliLayouts, ConvertWritesOutInTheLayoutAndNamesTheNamesItCannotHold)
{
    TempDir t;
    PakBuilder src;
    src.Layout(128).Stored("a.txt", "a").Stored(std::string(80, 'w') + ".txt", "w").Stored("b.txt", "b");
    src.WriteTo(t / "in.sin");
    const Bytes in = ReadFile(t / "in.sin");
    const std::string longName = std::string(80, 'w') + ".txt";

    auto r = RunCli({"convert", t / "in.sin", t / "out.pak", "--format", "64"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("entry " + longName + ": the name is longer than 56 bytes, the most 64-byte records hold"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 name is too long for 64-byte records; nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(t / "out.pak"));

    r = RunCli({"convert", t / "in.sin", t / "out.pak", "--format", "64", "--skip-long"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("entry " + longName + " left out"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(t / "out.pak"), PakBuilder().Layout(64).Stored("a.txt", "a").Stored("b.txt", "b").Build());

    // OUT exists: only --force replaces it.
    r = RunCli({"convert", t / "in.sin", t / "out.pak", "--format", "72", "--skip-long"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the file exists; --force replaces it"), std::string::npos) << r.err;
    r = RunCli({"convert", t / "in.sin", t / "out.pak", "--format", "72", "--skip-long", "--force"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "out.pak"), PakBuilder().Stored("a.txt", "a").Stored("b.txt", "b").Build());

    // Back to 128 whole, and IN never changed.
    r = RunCli({"convert", t / "in.sin", t / "again.sin", "--format", "128"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "again.sin"), in);
    EXPECT_EQ(ReadFile(t / "in.sin"), in);

    // A dangling link at OUT is there too.
    ASSERT_EQ(::symlink("nowhere.pak", (t / "link.pak").c_str()), 0);
    r = RunCli({"convert", t / "in.sin", t / "link.pak", "--format", "128"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the file exists; --force replaces it"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(t / "link.pak"));

    EXPECT_EQ(RunCli({"convert", t / "in.sin", t / "x.pak"}).code, 2);  // --format is required
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.Path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u) << "a file was left beside a target";
}

// Nine 64-byte records, one with a control byte in its name: neither layout
// reads every record plausibly, so the pak is read as the one that reads the
// most, and every reader says so once, without -v.
TEST(CliLayouts, ReadersSayOnceHowAPakOfDoubtfulLayoutWasRead)
{
    TempDir t;
    const std::string pak = t / "p.pak";
    PakBuilder b;
    b.Layout(64);
    for (int i = 0; i < 9; ++i)
        b.Stored(i == 3 ? std::string("c\x01") : "f" + std::to_string(i), "d" + std::to_string(i));
    b.WriteTo(pak);
    const std::string notice = "varnex-cli: " + pak +
                               ": its directory of 576 bytes holds records that no layout reads plausibly; read as "
                               "64-byte records\n";
    const std::vector<std::vector<std::string>> readers = {
        {"list", pak}, {"extract", pak, "-C", t / "out", "f0", "f8"}, {"ls", pak}};
    for (const auto& args : readers) {
        SCOPED_TRACE(args[0]);
        const auto r = RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, notice);
    }
    EXPECT_EQ(ReadFile(t / "out/f8"), B("d8"));
    const auto r = RunCli({"list", pak});
    EXPECT_EQ(clitest::Lines(r.out), 9u);
    EXPECT_EQ(r.out.substr(0, 12), "f0\t2\t2\t0\t12\n");
}
