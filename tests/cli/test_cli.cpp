// varnex-cli: each command's main path, its errors, and the bytes it leaves
// on disk.
#include "clirun.h"
#include "packstream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace testutil;
using clitest::Lines;
using clitest::RunCli;
using clitest::Str;
namespace fs = std::filesystem;

namespace {

// The packed stream a, b, then a back copy of five at distance 2: "abababa".
const Bytes kAbababa{0x01, 'a', 'b', 0xC3, 0x00, 0xFF};

// Runs list on the pak and returns the names in record order, as list prints them: the text of
// each line up to its first tab. A tab or newline inside a name is printed escaped, so splitting
// on them holds.
std::vector<std::string> ListNames(const std::string& pak)
{
    auto r = RunCli({"list", pak});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    size_t at = 0;
    // Each line of list holds tabs, so tab falls before nl. The next name starts one past the
    // newline.
    while (at < r.out.size()) {
        size_t tab = r.out.find('\t', at), nl = r.out.find('\n', at);
        names.push_back(r.out.substr(at, tab - at));
        at = nl + 1;
    }
    return names;
}

// The records of the folder example: files and folders interleaved in the
// order of their first records.
void WriteTreePak(const std::string& path)
{
    // ls shows this pak's sizes: readme's 1536 bytes as 1.5kb, e1m2's 256 bytes as 0.3kb, and
    // e1m1, packed into 40 of its 100 bytes, as 0.1kb and 60%.
    PakBuilder pb;
    pb.Stored("readme.txt", Bytes(1536, 'r'));
    pb.Packed("maps/e1m1.bsp", Bytes(40, 0xFF), 100);  // never unpacked by ls
    pb.Stored("pics/a.wal", "A");
    pb.Stored("maps/e1m2.bsp", Bytes(256, 'm'));
    pb.Stored("maps/sub/x.bsp", "x");
    pb.Stored("pics/b.wal", "B");
    pb.Stored("config.cfg", "");
    pb.WriteTo(path);
}

} // namespace

// Each case gives the arguments and the exit code. Code 2, a usage mistake, must print nothing on
// stdout and a "varnex-cli: " message on stderr. Code 0 (help and version) prints on stdout with
// stderr empty, and inOut must appear in stdout.
TEST(CliUsage, ExitCodesAndHelp)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string inOut;  // expected in stdout ("" for none)
    } cases[] = {
        {{}, 2, ""},
        {{"--help"}, 0, "usage: varnex-cli"},
        {{"--version"}, 0, "varnex-cli "},
        {{"list", "--version"}, 2, ""},
        {{"help"}, 0, "check PAK"},
        {{"help", "extract"}, 0, "-C DIR"},
        {{"add", "--help"}, 0, "-p PREFIX"},
        {{"frob", "x.pak"}, 2, ""},
        {{"--frob", "list", "x.pak"}, 2, ""},
        {{"list"}, 2, ""},
        {{"list", "a.pak", "b.pak"}, 2, ""},
        {{"cat", "a.pak"}, 2, ""},
        {{"rename", "a.pak", "x"}, 2, ""},
        {{"extract", "a.pak", "-C"}, 2, ""},
        {{"add", "a.pak", "-q", "f"}, 2, ""},
        {{"delete", "a.pak"}, 2, ""},
    };
    for (const Case& c : cases) {
        auto r = RunCli(c.args);
        // The label is the first one or two arguments, enough to tell the cases apart in a
        // failure.
        std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err;
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << label;
            EXPECT_NE(r.err.find("varnex-cli: "), std::string::npos) << label;
        } else {
            EXPECT_NE(r.out.find(c.inOut), std::string::npos) << label << "\n" << r.out;
            EXPECT_EQ(r.err, "") << label;
        }
    }
}

// The general help and each command's help are split at newlines. Each line ended by a newline
// must be at most 79 characters; text after the last newline is not measured.
TEST(CliUsage, HelpFitsAnEightyColumnTerminal)
{
    std::vector<std::vector<std::string>> runs{{"--help"}};
    for (const char* c : {"create", "list", "ls", "cat", "extract", "add", "delete", "rename", "check"})
        runs.push_back({c, "--help"});
    for (const auto& args : runs) {
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 0) << args[0];
        size_t at = 0;
        // nl - at is the line's length without its newline.
        for (size_t nl = r.out.find('\n'); nl != std::string::npos; at = nl + 1, nl = r.out.find('\n', at))
            EXPECT_LE(nl - at, 79u) << args[0] << ": " << r.out.substr(at, nl - at);
    }
}

// The help texts that list the layouts or the picture formats are put
// together from their tables: they read as they always did.
TEST(CliUsage, HelpPutTogetherFromTheTablesReadsAsBefore)
{
    // Each text is looked for as a substring of the command's help, including its newlines. The
    // lines must therefore match to the character, line breaks included.
    struct Case {
        const char* command;
        std::string text;
    } cases[] = {
        {"create", "usage: varnex-cli create PAK [--format 72|64|128]\n"},
        {"create", "  --format N      the record layout: 72 (the default), 64 or 128 (see\n"},
        {"add", "usage: varnex-cli add PAK [-p PREFIX] [--format 72|64|128] PATH...\n"},
        {"add", "  --format N      the layout the pak must have (72, 64 or 128); an empty\n"},
        {"convert", "usage: varnex-cli convert IN OUT --format 72|64|128 [--skip-long] [--force]\n"},
        {"convert", "in the same order. Packed entries are unpacked when the layout cannot hold\n"
                    "them (64 and 128). Names longer than the layout's name field are named and\n"},
        {"convert", "  --format N      the layout of OUT: 72, 64 or 128\n"},
        {"cat", "Writes the contents of entry NAME, unpacked, to standard output.\n"
                "With --png, NAME must be a picture (.wal, .pcx, .tga, .bmp, .png, .jpg,\n"
                ".jpeg) and is written as a PNG of its largest mip level, RGB or RGBA as\n"
                "the picture has alpha; a PNG that decodes is written as it is stored. A\n"
                "texture without a palette of its own takes its colours from the pak's\n"
                "pics/colormap.pcx, or from a grey ramp when there is none; --palette\n"
                "takes them from another .pcx or .pal entry. A picture that cannot be\n"
                "decoded fails the command. A PNG is not written to a terminal: redirect\n"
                "standard output or give -o.\n"},
    };
    for (const Case& c : cases) {
        const auto r = RunCli({c.command, "--help"});
        EXPECT_EQ(r.code, 0) << c.command;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.command << "\n" << r.out;
    }
    // convert without --format fails, and its message lists the three layouts.
    const auto r = RunCli({"convert", "a.pak", "b.pak"});
    EXPECT_NE(r.err.find("convert needs --format 72, 64 or 128\n"), std::string::npos) << r.err;
}

// An option whose text runs onto a second line keeps it under "Options:",
// right below the option, not in the command's description.
TEST(CliUsage, AnOptionsTextRunningOnStaysWithItsOption)
{
    // In each command's help, no line ahead of "Options:" may begin with four spaces. Such
    // indented lines continue an option's text and belong under it.
    for (const char* c : {"create", "list", "ls", "find", "cat", "extract", "add", "delete", "rename", "check", "convert"}) {
        const auto r = RunCli({c, "--help"});
        EXPECT_EQ(r.code, 0) << c;
        const size_t options = r.out.find("\nOptions:\n");
        ASSERT_NE(options, std::string::npos) << c;
        EXPECT_EQ(r.out.substr(0, options).find("\n    "), std::string::npos) << c << "\n" << r.out;
    }
    const auto r = RunCli({"cat", "--help"});
    // The second line of the -o text is indented 18 columns, to where the first line's text
    // begins.
    EXPECT_NE(r.out.find("  -o FILE         write to FILE instead of standard output; FILE is\n"
                         "                  replaced only once the whole output is written\n"),
              std::string::npos)
        << r.out;
}

// Every command that opens a pak is run against four bad paths: a missing file, a pak with the
// wrong ident, a folder and a named pipe. Each must exit 1 with one stderr line containing "PATH:
// reason" and nothing on stdout.
TEST(CliErrors, MissingOrInvalidPakFailsWithOneLineNamingIt)
{
    TempDir t;
    std::string missing = t / "nothere.pak";
    std::string notPak = t / "notpak.pak";
    // Build("KCAP") writes a pak whose first four bytes are KCAP instead of PACK.
    WriteFile(notPak, PakBuilder().Stored("a", "x").Build("KCAP"));
    WriteFile(t / "f.txt", "data");
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"ls"}, {"cat", "a"}, {"extract"}, {"add", t / "f.txt"}, {"delete", "a"}, {"rename", "a", "b"}, {"check"},
    };
    // Something that is there but is no file: the message says what it is.
    std::string folder = t / "folder.pak";
    fs::create_directory(folder);
    std::string fifo = t / "fifo.pak";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoUnblocker unblock(fifo);  // turns a wrong open into a failure, not a hang
    for (const auto& [pak, text] : {std::pair{missing, std::string("File not found")},
                                    std::pair{notPak, std::string("Invalid pak file")},
                                    std::pair{folder, std::string("a folder, not a pak file")},
                                    std::pair{fifo, std::string("a named pipe, not a pak file")}}) {
        for (const auto& cmd : commands) {
            if (cmd[0] == "check" && pak == notPak)
                continue;  // check lists what is wrong instead; see CliCheck
            // The pak goes right after the command name. A command's further arguments, such as
            // cat's entry name, follow it.
            std::vector<std::string> args{cmd[0], pak};
            args.insert(args.end(), cmd.begin() + 1, cmd.end());
            auto r = RunCli(args);
            EXPECT_EQ(r.code, 1) << cmd[0];
            EXPECT_EQ(Lines(r.err), 1u) << cmd[0] << ": " << r.err;
            EXPECT_NE(r.err.find(pak + ": " + text), std::string::npos) << cmd[0] << ": " << r.err;
            EXPECT_EQ(r.out, "") << cmd[0];
        }
    }
    // No command creates the missing pak, not even add.
    EXPECT_FALSE(fs::exists(missing));
    // The invalid pak is left byte for byte as it was.
    EXPECT_EQ(ReadFile(notPak), PakBuilder().Stored("a", "x").Build("KCAP"));

    // create does not write a header into a folder, a pipe or a device.
    for (const auto& [path, text] : {std::pair{folder, std::string("a folder, not a pak file")},
                                     std::pair{fifo, std::string("a named pipe, not a pak file")},
                                     std::pair{std::string("/dev/null"), std::string("a device, not a pak file")}}) {
        // create refuses a path that exists but is no regular file. It prints exactly the message
        // below and writes nothing.
        auto r = RunCli({"create", path});
        EXPECT_EQ(r.code, 1) << path;
        EXPECT_EQ(r.err, "varnex-cli: " + path + ": " + text + "\n");
    }
}

// Each command given the folder maps without its slash fails. The message tells that maps/ is a
// folder. For rename, the old name is the first argument after the pak.
TEST(CliErrors, AFolderNamedWithoutItsSlashIsPointedOut)
{
    TempDir t;
    std::string pak = t / "p.pak";
    WriteTreePak(pak);
    const Bytes before = ReadFile(pak);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cat", pak, "maps"}, {"extract", pak, "-C", t / "out", "maps"}, {"delete", pak, "maps"},
             {"rename", pak, "maps/sub", "m"}}) {
        auto r = RunCli(args);
        const std::string& name = args[0] == "rename" ? args[2] : args.back();
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "varnex-cli: " + pak + ": no entry " + name + " (" + name + "/ is a folder)\n") << args[0];
    }
    // A name that is neither says only that.
    EXPECT_EQ(RunCli({"cat", pak, "map"}).err, "varnex-cli: " + pak + ": no entry map\n");
    // The failed delete and rename left the pak unchanged, and the failed extract created no
    // output folder.
    EXPECT_EQ(ReadFile(pak), before);
    EXPECT_FALSE(fs::exists(t / "out"));
}

// create replaces an existing file with a 12-byte empty pak: "PACK", a directory offset of 12 and
// a directory length of 0, both as little-endian 32-bit numbers.
TEST(CliCreate, WritesAnEmptyPakThatListsNothing)
{
    TempDir t;
    WriteFile(t / "p.pak", "old contents that must go");
    auto r = RunCli({"create", t / "p.pak"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "p.pak"), (Bytes{'P', 'A', 'C', 'K', 12, 0, 0, 0, 0, 0, 0, 0}));
    r = RunCli({"list", t / "p.pak"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    // The folders on the way are not created. The error names the path given.
    r = RunCli({"create", t / "no/such/folder/p.pak"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no/such/folder/p.pak"), std::string::npos) << r.err;
}

// list prints each record on one tab-separated line: the name, file length, packed length, a flag
// that is 1 for the packed entry, and the offset. The name's bytes are printed as stored, 0xE9 and
// "%s" included.
TEST(CliList, PrintsEveryRecordWithRawNameBytes)
{
    TempDir t;
    PakBuilder pb;
    pb.Stored("readme.txt", "hello\n");
    pb.Packed("maps/e1m1.bsp", kAbababa, 7);
    // The name fills all 56 bytes of the record's name field, so list must stop at the field's end
    // rather than at a NUL.
    std::string longName = std::string(55, 'n') + "\xe9";  // 56 bytes, no NUL
    // Raw takes the name, offset, FileLen, PackedLen and the flag. Here all are zero except the
    // offset, 24.
    pb.Raw({longName, 24, 0, 0, 0});
    // FileLen 6 with PackedLen 0 at offset 12: the record points at readme.txt's six bytes.
    pb.Raw({"Caf\xc3\xa9 %s.txt", 12, 6, 0, 0});
    pb.WriteTo(t / "p.pak");
    auto r = RunCli({"list", t / "p.pak"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "readme.txt\t6\t6\t0\t12\n"
                     "maps/e1m1.bsp\t7\t6\t1\t18\n" +
                         longName + "\t0\t0\t0\t24\n"
                                    "Caf\xc3\xa9 %s.txt\t6\t0\t0\t12\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliFind, PrintsTheMatchingFullNamesAsListDoes)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("maps/E1M1.bsp", "a");
    pb.Stored("maps/sub/x.bsp", "b");
    pb.Stored("pics/map.wal", "c");
    pb.Stored("bsp/notes.txt", "d");
    pb.Stored(std::string("odd\x01map.bsp"), "e");
    pb.WriteTo(pak);
    // args are what follows "find PAK". out is the exact stdout, one escaped full name per line,
    // in record order.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        // Plain text anywhere in the last level, letters of either case.
        {{"MAP"}, 0, "pics/map.wal\nodd\\x01map.bsp\n"},
        // A wildcard pattern matches the whole last level...
        {{"*.bsp"}, 0, "maps/E1M1.bsp\nmaps/sub/x.bsp\nodd\\x01map.bsp\n"},
        {{"?.bsp"}, 0, "maps/sub/x.bsp\n"},
        {{"bsp"}, 0, "maps/E1M1.bsp\nmaps/sub/x.bsp\nodd\\x01map.bsp\n"},
        // ... or with --full the full name.
        {{"--full", "maps/*.bsp"}, 0, "maps/E1M1.bsp\nmaps/sub/x.bsp\n"},
        {{"--full", "bsp/"}, 0, "bsp/notes.txt\n"},
        // A pattern in the printed form stands for the bytes.
        {{"odd\\x01*"}, 0, "odd\\x01map.bsp\n"},
        // Nothing found: exit 1, as grep does.
        {{"*.pcx"}, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"find", pak};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunCli(args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    // A pak that cannot be read exits 1, like no match. A missing pattern is a usage error and
    // exits 2.
    EXPECT_EQ(RunCli({"find", t / "missing.pak", "x"}).code, 1);
    EXPECT_EQ(RunCli({"find", pak}).code, 2);
}

// ls lists one folder: its files and subfolders, in the order their first records appear. The top
// level lists maps/ second because e1m1.bsp's record comes right after readme.txt's. A folder may
// be named with or without its trailing slash.
TEST(CliLs, ShowsOneFolderInFileListOrder)
{
    TempDir t;
    std::string pak = t / "p.pak";
    WriteTreePak(pak);
    struct Case {
        std::vector<std::string> folder;
        std::string out;
    } cases[] = {
        {{}, "readme.txt\t1.5kb\t0%\nmaps/\npics/\nconfig.cfg\t0.0kb\t0%\n"},
        {{"maps/"}, "e1m1.bsp\t0.1kb\t60%\ne1m2.bsp\t0.3kb\t0%\nsub/\n"},
        {{"maps"}, "e1m1.bsp\t0.1kb\t60%\ne1m2.bsp\t0.3kb\t0%\nsub/\n"},
        {{"maps/sub/"}, "x.bsp\t0.0kb\t0%\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"ls", pak};
        args.insert(args.end(), c.folder.begin(), c.folder.end());
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << (c.folder.empty() ? "top level" : c.folder[0]);
    }
    // A folder that does not exist fails with exit 1 and is named in the message.
    auto r = RunCli({"ls", pak, "textures/"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("textures/"), std::string::npos) << r.err;

    // An empty pak lists nothing and succeeds.
    RunCli({"create", t / "empty.pak"});
    r = RunCli({"ls", t / "empty.pak"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// What the window shows for Folder: the items of the archive's tree, as
// ls printed them when it built the whole tree; empty when there is no
// such folder.
std::string TreeListing(const std::string& Pak, const std::string& Folder)
{
    FakeServices services;
    pakfiles::PakArchive pak(services);
    EXPECT_EQ(pak.OpenPak(Pak), pakfiles::kResultOk);
    // The tree is built from the records once the pak is open. FindDirItems searches it from the
    // root's subitems.
    pak.RebuildTree();
    std::string out;
    // FindDirItems gives the first item of Folder, or null when there is no such folder. In that
    // case out stays empty.
    for (const pakfiles::TDirTreeItem* item = pak.FindDirItems(Folder, pak.DirTree().SubItems); item;
         item = item->NextItem) {
        out += pakfiles::EscapeText(item->Name);
        // An item with no entry is a folder and prints with a trailing slash. A file prints its
        // size and packed share in the form ls uses.
        if (!item->Entry)
            out += "/\n";
        else
            out += "\t" + pakfiles::SizeText(item->Entry->FileLen) + "\t" + pakfiles::PackedText(*item->Entry) + "\n";
    }
    return out;
}

// ls reads only the records; each folder of a pak of odd names must list
// as the tree does: files where their records stand, a folder where its
// first record stands, a file ahead of a folder of its name hiding the
// folder, leading and doubled slashes, empty names, duplicates.
TEST(CliLs, ListsEveryFolderAsTheTreeDoes)
{
    TempDir t;
    const std::string pak = t / "odd.pak";
    PakBuilder pb;
    // Covers a file named before a folder of its name (a, then a/x) and a folder before a file of
    // its name (b/y, then b). Also a leading slash, a doubled slash, a trailing slash, a duplicate
    // c/e/f, a newline in a folder name, and a backslash escape form inside a file name.
    for (const char* name : {"a", "a/x", "b/y", "b", "/lead", "c//d", "c/", "c/e/f", "c/h", "c/e/f", "c/e/g",
                             "dir\x0A/f\\x41", "n/o/p/q", "n/o/r", "c/e", "a/z", "c/e/f/g", "top"})
        pb.Stored(name, std::string(std::strlen(name), 'x'));
    // One packed entry, so the packed share column is compared too.
    pb.Packed("b/p.bsp", Bytes(10, 0xFF), 40);
    pb.WriteTo(pak);
    struct Case {
        std::string folder;     // as given to ls
        std::string treePath;   // the folder as the tree is asked (ls adds a "/")
    } cases[] = {
        {"", ""}, {"a/", "a/"}, {"b", "b/"}, {"c/", "c/"}, {"c//", "c//"}, {"c/e/", "c/e/"},
        {"c/e/f/", "c/e/f/"}, {"/x/", "/x/"}, {"n/o/", "n/o/"}, {"n/o/p", "n/o/p/"}, {"dir\\x0A", "dir\x0A/"},
        {"zz/", "zz/"}, {"top/", "top/"},
    };
    for (const Case& c : cases) {
        // The expected output comes from the engine's tree, asked with ls's trailing slash.
        const std::string expected = TreeListing(pak, c.treePath);
        std::vector<std::string> args{"ls", pak};
        if (!c.folder.empty())
            args.push_back(c.folder);
        const auto r = RunCli(args);
        EXPECT_EQ(r.out, expected) << c.folder;
        // ls exits 1 only when it was asked for a folder that the tree lacks. The top level exits
        // 0 even when empty.
        EXPECT_EQ(r.code, expected.empty() && !c.folder.empty() ? 1 : 0) << c.folder << r.err;
    }
    // The folder hidden by a file ahead of it: no such folder.
    EXPECT_EQ(TreeListing(pak, "a/"), "");
    // For a/, ls says that there is no such folder.
    EXPECT_NE(RunCli({"ls", pak, "a/"}).err.find("no folder a/"), std::string::npos);
}

// cat writes entries stored, packed, and larger than one buffer. An entry with a bad stream or
// bounds must fail with one line naming it and nothing on stdout, so no part of it is written.
TEST(CliCat, WritesStoredAndPackedContentsAndFailsOnBadEntries)
{
    TempDir t;
    Bytes big(1500000);
    // The byte pattern shifts every 1000 bytes, so a chunk written twice or out of place shows as
    // a difference.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + i / 1000);
    PakBuilder pb;
    pb.Stored("plain.txt", "plain\n");
    pb.Packed("packed.bsp", kAbababa, 7);
    pb.Stored("big.bin", big);  // more than one buffer's worth
    pb.Packed("bad.bsp", Bytes{0x05, 'a', 0xFF}, 6);  // literal reads past the stream
    pb.Packed("huge.bsp", Bytes{0x00, 'a', 0xFF}, 0x7FFFFFFF);  // ends two gigabytes early
    // Offset 12 with 5000000 bytes, stored: far past the end of this small file.
    pb.Raw({"outside.bin", 12, 5000000, 5000000, 0});
    pb.WriteTo(t / "p.pak");

    auto r = RunCli({"cat", t / "p.pak", "plain.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "plain\n");
    r = RunCli({"cat", t / "p.pak", "packed.bsp"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "abababa");
    r = RunCli({"cat", t / "p.pak", "big.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out == Str(big));

    // PLAIN.TXT is not found, because names match only with their exact case.
    for (std::string name : {"bad.bsp", "huge.bsp", "outside.bin", "PLAIN.TXT"}) {
        r = RunCli({"cat", t / "p.pak", name});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
}

TEST(CliExtract, AllNamedAndFoldersBelowTheChosenFolder)
{
    TempDir t;
    std::string pak = t / "pak/p.pak";
    PakBuilder pb;
    pb.Stored("readme.txt", "read me");
    pb.Packed("maps/sub/x.bsp", kAbababa, 7);
    pb.Stored("maps/y.bsp", "yy");
    pb.Stored("pics/a.wal", "wal");
    pb.WriteTo(pak);

    // Default: beside the pak.
    auto r = RunCli({"extract", pak});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // With no -C, the files land in t/pak, the folder holding the pak, and the folders in their
    // names are created.
    EXPECT_EQ(Str(ReadFile(t / "pak/readme.txt")), "read me");
    EXPECT_EQ(Str(ReadFile(t / "pak/maps/sub/x.bsp")), "abababa");
    EXPECT_EQ(Str(ReadFile(t / "pak/pics/a.wal")), "wal");

    // -C: below that folder and nowhere else; an existing file is replaced.
    WriteFile(t / "out/maps/y.bsp", "old contents");
    // Only maps/ and readme.txt are named, so pics/a.wal stays out. The set of files below out
    // shows that nothing else came.
    r = RunCli({"extract", "-C", t / "out", pak, "maps/", "readme.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::set<std::string> got;
    for (auto& e : fs::recursive_directory_iterator(t / "out"))
        if (e.is_regular_file())
            got.insert(fs::relative(e.path(), t / "out").string());
    EXPECT_EQ(got, (std::set<std::string>{"maps/sub/x.bsp", "maps/y.bsp", "readme.txt"}));
    EXPECT_EQ(Str(ReadFile(t / "out/maps/y.bsp")), "yy");
    EXPECT_EQ(Str(ReadFile(t / "out/maps/sub/x.bsp")), "abababa");

    // A relative pak path extracts into the folder the path names.
    r = RunCli({"extract", "p.pak", "-C", "rel", "pics/a.wal"}, t / "pak");
    EXPECT_EQ(r.code, 0) << r.err;
    // The relative -C rel and p.pak are both taken from the working folder, t/pak.
    EXPECT_EQ(Str(ReadFile(t / "pak/rel/pics/a.wal")), "wal");

    // A missing name fails before anything is written.
    for (std::string missing : {"nothere.txt", "nothere/", "readme.txt/"}) {
        // "readme.txt/" names as a folder what is stored as a file. Like the two missing names, it
        // fails the run, and t/none is never created.
        r = RunCli({"extract", pak, "-C", t / "none", "readme.txt", missing});
        EXPECT_EQ(r.code, 1) << missing;
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(t / "none")) << missing;
    }
}

// Each name that would lead out of the target folder is refused and named, while good.txt still
// comes out and the run exits 1. This is checked once beside the pak and once under -C.
TEST(CliExtract, RefusesNamesThatLeadOutsideAndExtractsTheRest)
{
    TempDir t;
    std::string pak = t / "a/b/p.pak";
    PakBuilder pb;
    pb.Stored("../evil1.txt", "evil");
    pb.Stored("maps/../../evil2.txt", "evil");
    pb.Stored("maps\\..\\..\\evil3.txt", "evil");
    pb.Stored("/evil4.txt", "evil");
    pb.Stored("c:evil5.txt", "evil");
    pb.Stored("good.txt", "good");
    pb.WriteTo(pak);
    for (bool withDir : {false, true}) {
        std::vector<std::string> args{"extract", pak};
        if (withDir)
            args.insert(args.end(), {"-C", t / "a/b/out"});
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 1);
        for (std::string n : {"../evil1.txt", "maps/../../evil2.txt", "maps\\..\\..\\evil3.txt", "/evil4.txt", "c:evil5.txt"})
            EXPECT_NE(r.err.find(n), std::string::npos) << n << " in " << r.err;
        EXPECT_EQ(Str(ReadFile(withDir ? t / "a/b/out/good.txt" : t / "a/b/good.txt")), "good");
    }
    // No file or folder under the test folder has "evil" in its name.
    for (auto& e : fs::recursive_directory_iterator(t.Path()))
        EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
    // The absolute name was not written at the root of the file system.
    EXPECT_FALSE(fs::exists("/evil4.txt"));

    // Named one by one, too.
    auto r = RunCli({"extract", pak, "-C", t / "a/b/one", "../evil1.txt"});
    EXPECT_EQ(r.code, 1);
    // The refused name left nothing in the folder above the target either.
    EXPECT_FALSE(fs::exists(t / "a/b/evil1.txt"));
}

TEST(CliExtract, EveryEntryLeftOutFailsTheRunAndIsNamed)
{
    struct Case {
        const char* label;
        std::vector<std::string> names;  // stored in this order, each holding its name
        std::vector<std::string> args;   // after the pak
        // missing holds the names reported as not extracted, in printed form. written holds the
        // files expected below t/in.
        std::vector<std::string> missing, written;
    } cases[] = {
        {"folder hidden by a file", {"d/s", "d/s/y"}, {"d/"}, {"d/s/y"}, {"d/s"}},
        {"that folder named", {"d/s", "d/s/y"}, {"d/s/"}, {"d/s/y"}, {}},
        {"file, then a folder of its name", {"a", "a/b", "c"}, {}, {"a/b"}, {"a", "c"}},
        {"folder, then a file of its name", {"a/b", "a", "c"}, {}, {"a"}, {"a/b", "c"}},
        {"link on the way", {"maps/x.bsp", "c"}, {}, {"maps/x.bsp"}, {"c"}},
        {"same file, ./", {"f", "./f", "c"}, {}, {"./f"}, {"f", "c"}},
        {"same file, //", {"g/h", "g//h", "c"}, {}, {"g//h"}, {"g/h", "c"}},
        {"same file, \\", {"d/e", "d\\e", "c"}, {}, {"d\\e"}, {"d/e", "c"}},
        {"same file, named", {"./f", "f"}, {"f", "f", "./f"}, {"./f"}, {"f"}},
        {"control bytes", {"a\tb", "c\x1b[2J"}, {}, {"a\\x09b", "c\\x1B[2J"}, {}},
    };
    for (const Case& c : cases) {
        TempDir t;
        PakBuilder pb;
        for (const std::string& n : c.names)
            pb.Stored(n, n);
        pb.WriteTo(t / "in/p.pak");
        fs::create_directories(t / "outside");
        // The link is made after the pak is written, at the path where extraction would make the
        // maps folder.
        fs::create_symlink("../outside", t / "in/maps");
        std::vector<std::string> args{"extract", t / "in/p.pak"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 1) << c.label << ": " << r.err;
        for (const std::string& m : c.missing)
            EXPECT_NE(r.err.find("entry " + m + " not extracted"), std::string::npos) << c.label << ": " << r.err;
        std::set<std::string> got;
        // Searches the whole test folder, outside included. A file written through the link would
        // show as ../outside/x.bsp and break the match.
        for (auto& e : fs::recursive_directory_iterator(t.Path()))
            if (e.is_regular_file() && e.path().filename() != "p.pak")
                got.insert(fs::relative(e.path(), t / "in").string());
        EXPECT_EQ(got, std::set<std::string>(c.written.begin(), c.written.end())) << c.label;
        for (const std::string& w : c.written)
            EXPECT_EQ(Str(ReadFile(t / "in" + "/" + w)), w) << c.label;
    }
}

// One corrupt entry among good ones. The run goes on, names that entry with its reason, closes
// with the count, and leaves no file for it.
TEST(CliExtract, ACorruptEntryIsNamedAndTheRunGoesOn)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("good1", "1");
    pb.Packed("bad", Bytes{0x01, 'a', 'b', 0xFF}, 5);  // ends before its length
    pb.Stored("good2", "2");
    pb.WriteTo(pak);
    auto r = RunCli({"extract", pak, "-C", t / "out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "varnex-cli: " + pak +
                         ": entry bad not extracted: the entry is corrupt: the packed stream ends before the "
                         "file length is reached\nvarnex-cli: " +
                         pak + ": 1 entry not extracted\n");
    EXPECT_TRUE(fs::exists(t / "out/good1"));
    EXPECT_FALSE(fs::exists(t / "out/bad"));
    EXPECT_EQ(Str(ReadFile(t / "out/good2")), "2");
}

// -C names a path below a regular file, so the folder cannot be opened. The one message says that
// the extraction stopped there.
TEST(CliExtract, AFileErrorSaysThatTheRunStoppedThere)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("good1", "1");
    pb.WriteTo(pak);
    WriteFile(t / "file", "x");
    auto r = RunCli({"extract", pak, "-C", t / "file/out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "varnex-cli: " + pak + ": Cannot open the folder " + t / "file/out" +
                         ": Not a directory; the extraction stopped there\n");
}

// add stores files and folders the way a drop onto the window does. The result is compared byte
// for byte with the engine's own calls.
TEST(CliAdd, FilesAndFoldersLandAsADropPutsThem)
{
    TempDir t;
    WriteFile(t / "src/one.txt", "one");
    WriteFile(t / "src/art/a.tga", "tga");
    WriteFile(t / "src/art/sub/b.wal", "wal");
    WriteFile(t / "src/art/.hidden", "no");
    WriteFile(t / "src/art/.hdir/c.txt", "no");
    std::string pak = t / "p.pak";
    RunCli({"create", pak});
    // The prefix maps/ goes before each name. The folder given as art/ is stored under its own
    // name, art.
    auto r = RunCli({"add", pak, "-p", "maps/", t / "src/one.txt", t / "src/art/"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto names = ListNames(pak);
    // The hidden file and the files in the hidden folder are left out.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"maps/one.txt", "maps/art/a.tga", "maps/art/sub/b.wal"}));
    EXPECT_EQ(RunCli({"cat", pak, "maps/art/sub/b.wal"}).out, "wal");
    EXPECT_EQ(RunCli({"check", pak}).code, 0);

    // The engine's own drop path gives the same file, byte for byte.
    FakeServices fs;
    // The engine's drop path builds the same files into drop.pak: one file, then a folder tree,
    // then the directory is saved.
    pakfiles::PakArchive engine(fs);
    engine.CreatePak(t / "drop.pak");
    engine.AddFileToPak(t / "src/one.txt", "maps/one.txt");
    engine.AddDirTree(t / "src/art", "maps/art/");
    engine.SavePakDir();
    // Both paks must be the same bytes, record order and data layout included.
    EXPECT_EQ(ReadFile(t / "drop.pak"), ReadFile(pak));

    // An existing name is updated in place, without a question.
    WriteFile(t / "upd/one.txt", "one, longer now");
    // one.txt gets its longer contents and no record is added, so there are still three names.
    r = RunCli({"add", pak, "-p", "maps/", t / "upd/one.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ListNames(pak).size(), 3u);
    EXPECT_EQ(RunCli({"cat", pak, "maps/one.txt"}).out, "one, longer now");
    EXPECT_EQ(RunCli({"check", pak}).code, 0);

    // Verbose: the engine's lines go to stderr, stdout stays clean.
    WriteFile(t / "two.txt", "2");
    // -v comes before the command name.
    r = RunCli({"-v", "add", pak, t / "two.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Adding " + (t / "two.txt") + " in pack as two.txt"), std::string::npos) << r.err;
}

TEST(CliAdd, RefusedOrMissingInputFailsAndKeepsThePakConsistent)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder().Stored("keep.txt", "keep").WriteTo(pak);
    const Bytes before = ReadFile(pak);

    // A path that is missing, or is a pipe, socket or device, fails the run
    // before the pak is touched (and before a pipe is opened: that would wait).
    WriteFile(t / "ok.txt", "ok");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocketFile(t / "sock"));
    FifoUnblocker unblock(t / "fifo");  // turns a wrong open into a failure, not a hang
    struct Case {
        std::string path, why;
    } cases[] = {
        {t / "missing.txt", "no such file or folder"},
        {t / "fifo", "a named pipe, not a regular file"},
        {t / "sock", "a socket, not a regular file"},
        {"/dev/null", "a device, not a regular file"},
    };
    // Each case pairs a good file with a bad path. The good file is not stored either: the pak is
    // unchanged.
    for (const Case& c : cases) {
        auto r = RunCli({"add", pak, t / "ok.txt", c.path});
        EXPECT_EQ(r.code, 1) << c.path;
        EXPECT_EQ(r.err, "varnex-cli: " + c.path + ": " + c.why + "\n");
        EXPECT_EQ(ReadFile(pak), before) << c.path;
    }

    // 56 bytes is one too many for a new entry; the other file is stored.
    std::string tooLong(56 - 4, 'l');
    WriteFile(t / (tooLong + ".txt"), "long");
    auto r = RunCli({"add", pak, t / "ok.txt", t / (tooLong + ".txt")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Filename to long " + tooLong + ".txt"), std::string::npos) << r.err;
    // ok.txt still went in, after keep.txt.
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"keep.txt", "ok.txt"}));
    EXPECT_EQ(RunCli({"check", pak}).code, 0);
}

// Makes a file that the test's user cannot open for writing: read-only
// bits, or for root (who writes anyway) the immutable flag, taken off again
// when the guard ends. Unwritable() is false where neither can be had.
class WriteLock {
public:
    // For a user other than root, only the owner's read bit is left. Root writes regardless of
    // those bits, so for root the immutable flag is set instead, and locked_ holds whether that
    // worked.
    explicit WriteLock(const std::string& Path) : path_(Path)
    {
        if (::geteuid() != 0) {
            fs::permissions(path_, fs::perms::owner_read);
            locked_ = true;
            return;
        }
        locked_ = SetImmutable(true);
    }
    ~WriteLock()
    {
        // Only root's immutable flag is taken off here. The other case keeps its read-only bits.
        if (locked_ && ::geteuid() == 0)
            SetImmutable(false);
    }
    bool Unwritable() const { return locked_; }

private:
    // Reads the inode flags, sets or clears FS_IMMUTABLE_FL, and writes them back. It returns
    // false when the file cannot be opened or either ioctl fails, for example on a file system
    // without these flags.
    bool SetImmutable(bool On)
    {
        int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = On ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    std::string path_;
    // True once the file was made unwritable by either means.
    bool locked_ = false;
};

TEST(CliAdd, APakThatCannotBeWrittenFailsWithOneLine)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder().Stored("keep.txt", "keep").WriteTo(pak);
    const Bytes before = ReadFile(pak);
    WriteFile(t / "new.txt", "new");
    WriteLock lock(pak);
    // Where the file cannot be locked, the test is skipped rather than failed.
    if (!lock.Unwritable())
        GTEST_SKIP() << "cannot make a file unwritable here";
    auto r = RunCli({"add", pak, t / "new.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(pak), std::string::npos) << r.err;
    // The pak is untouched, and the one error line names it.
    EXPECT_EQ(ReadFile(pak), before);
}

// The pak is skipped with one message, whether named among the paths or met in a folder walk, and
// the run exits 1. The other files are stored and the pak still passes check.
TEST(CliAdd, ThePakItselfIsSkippedAndTheRunFails)
{
    TempDir t;
    std::string pak = t / "d/p.pak";
    PakBuilder().Stored("keep.txt", "keep").WriteTo(pak);
    WriteFile(t / "d/b.txt", "b");
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> names;
    } cases[] = {
        {{pak, t / "d/b.txt"}, {"keep.txt", "b.txt"}},
        {{t / "d"}, {"keep.txt", "d/b.txt"}},
    };
    for (const Case& c : cases) {
        // Each case starts again from the one-entry pak.
        PakBuilder().Stored("keep.txt", "keep").WriteTo(pak);
        std::vector<std::string> args{"add", pak};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 1) << c.paths[0];
        EXPECT_EQ(r.err, "varnex-cli: Skipped " + pak + ": it is the pak file itself\n");
        EXPECT_EQ(ListNames(pak), c.names);
        EXPECT_EQ(RunCli({"check", pak}).code, 0);
    }
}

// A folder walk leaves out a hidden file, a link back to its own folder and a pipe without any
// error.
TEST(CliAdd, AFolderWalkFailsOnlyForWhatItWasMeantToStoreAndCouldNot)
{
    // Hidden files, links to folders and pipes are left out on purpose.
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder().WriteTo(pak);
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/.hidden", "h");
    // The link points to the folder that holds it, so following it would loop.
    fs::create_directory_symlink(t / "src", t / "src/loop");
    ASSERT_EQ(::mkfifo((t / "src/fifo").c_str(), 0600), 0);
    auto r = RunCli({"add", pak, t / "src"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"src/a.txt"}));

    // A folder it cannot list is not stored, and that is no success (root
    // lists any folder).
    if (::geteuid() != 0) {
        WriteFile(t / "src/closed/f.txt", "f");
        // The folder loses all its permission bits and gets them back right after the run, so the
        // test folder can be deleted.
        fs::permissions(t / "src/closed", fs::perms::none);
        r = RunCli({"add", pak, t / "src"});
        fs::permissions(t / "src/closed", fs::perms::owner_all);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "varnex-cli: Skipped " + (t / "src/closed") + ": the folder cannot be listed\n");
        EXPECT_EQ(RunCli({"check", pak}).code, 0);
    }
}

TEST(CliAdd, AFolderGoesUnderItsRealNameAndNamesStayClean)
{
    TempDir t;
    WriteFile(t / "src/art/a.tga", "tga");
    WriteFile(t / "src/art/sub/b.wal", "wal");
    std::string pak = t / "p.pak";
    // cwd is the folder the command runs in. names is what list prints afterwards.
    struct Case {
        std::string cwd;
        std::vector<std::string> args;  // after "add PAK"
        std::vector<std::string> names;
    } cases[] = {
        {t / "src/art", {"."}, {"art/a.tga", "art/sub/b.wal"}},
        {t / "src/art/sub", {".."}, {"art/a.tga", "art/sub/b.wal"}},
        {t / "src/art/sub", {"../."}, {"art/a.tga", "art/sub/b.wal"}},
        {t / "src", {"art/"}, {"art/a.tga", "art/sub/b.wal"}},
        {t / "src", {"art//"}, {"art/a.tga", "art/sub/b.wal"}},
        {t / "src/art/sub", {"-p", "maps", "."}, {"maps/sub/b.wal"}},
        {t / "src/art", {"-p", "maps", "a.tga"}, {"maps/a.tga"}},
        {t / "src/art", {"-p", "maps/", "a.tga"}, {"maps/a.tga"}},
        // Empty and "." levels of a prefix name no folder: "./f" would
        // extract over "f".
        {t / "src/art", {"-p", "./", "a.tga"}, {"a.tga"}},
        {t / "src/art", {"-p", "maps//sub/.", "a.tga"}, {"maps/sub/a.tga"}},
        {t / "src/art", {"-p", "/maps", "a.tga"}, {"maps/a.tga"}},
    };
    for (const Case& c : cases) {
        std::string label = c.cwd + " " + c.args.back();
        // Each case starts from an empty pak made by create.
        RunCli({"create", pak});
        std::vector<std::string> args{"add", pak};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The run's working folder is c.cwd, so "." and ".." stand for real folders whose names
        // are stored.
        auto r = RunCli(args, c.cwd);
        EXPECT_EQ(r.code, 0) << label << ": " << r.err;
        EXPECT_EQ(ListNames(pak), c.names) << label;
        EXPECT_EQ(RunCli({"check", pak}).code, 0) << label;
    }

    // The root has no name; a name extraction would refuse is not written.
    RunCli({"create", pak});
    const Bytes empty = ReadFile(pak);
    auto r = RunCli({"add", pak, "/"});
    EXPECT_EQ(r.code, 1);
    // "/" fails the run and leaves the empty pak unchanged.
    EXPECT_EQ(r.err, "varnex-cli: /: the root folder has no name to store it under; add the folders in it\n");
    EXPECT_EQ(ReadFile(pak), empty);
    WriteFile(t / "odd/c:d.txt", "colon");
    WriteFile(t / "odd/fine.txt", "fine");
    // -p ../ comes last yet applies to every path. With it, both names get a ".." level and are
    // refused.
    r = RunCli({"add", pak, t / "odd", t / "src/art/a.tga", "-p", "../"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("as ../odd/c:d.txt: the name holds a colon"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("as ../a.tga: the name has a \"..\" level"), std::string::npos) << r.err;
    // Without the prefix, only the colon name is refused and fine.txt is stored.
    r = RunCli({"add", pak, t / "odd"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("as odd/c:d.txt: the name holds a colon"), std::string::npos) << r.err;
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"odd/fine.txt"}));
    EXPECT_EQ(RunCli({"check", pak}).code, 0);
}

TEST(CliAdd, AnUnreadableFileEndsTheRunAndWhatCameBeforeStays)
{
    // root reads the file despite its bits, so the failure cannot be set up.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder().Stored("keep.txt", "keep").WriteTo(pak);
    WriteFile(t / "locked.txt", "x");
    // With no permission bits, open fails for any user but root.
    fs::permissions(t / "locked.txt", fs::perms::none);
    WriteFile(t / "first.txt", "first");
    auto r = RunCli({"add", pak, t / "first.txt", t / "locked.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("locked.txt"), std::string::npos) << r.err;
    EXPECT_EQ(RunCli({"check", pak}).code, 0);
    // first.txt and the old entry stayed in the pak after locked.txt failed.
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"keep.txt", "first.txt"}));
    EXPECT_EQ(RunCli({"cat", pak, "first.txt"}).out, "first");
}

TEST(CliDelete, OneRunEqualsDeletingOneByOne)
{
    TempDir t;
    struct Case {
        const char* label;
        std::function<void(PakBuilder&)> build;
        std::vector<std::string> doomed;
        bool checksOk = true;  // a name stored twice is a problem check reports
    };
    const std::vector<Case> cases = {
        {"packed, stored, empty and PackedLen-0 entries",
         [](PakBuilder& pb) {
             pb.Stored("a.txt", "aaaa");
             pb.Packed("b.bsp", kAbababa, 7);
             pb.Stored("empty1", "");
             // Data fills pos with the offset where the 11 bytes were placed. c.dat then points
             // there with FileLen 11 and PackedLen 0.
             int32_t pos = 0;
             pb.Data(B("zero-packed"), &pos);
             pb.Raw({"c.dat", pos, 11, 0, 0});
             pb.Stored("d/e.txt", Bytes(700000, 'e'));  // more than one move buffer
             pb.Stored("f.txt", "ffff");
             pb.Stored("empty2", "");
         },
         {"c.dat", "a.txt", "d/e.txt", "empty2"}},
        {"data behind the directory, as some tools write them",
         [](PakBuilder& pb) {
             pb.Stored("a.txt", "aaaa");
             pb.Stored("d.txt", "dddd");
             pb.Stored("e.txt", "eeee");
             // b.txt's bytes go behind the directory: 12 + 12 data + 4 records.
             pb.Raw({"b.txt", 12 + 12 + 4 * 72, 4, 4, 0});
         },
         {"d.txt", "a.txt"}},
        {"the same name stored twice",
         [](PakBuilder& pb) {
             pb.Stored("twin.txt", "first");
             pb.Stored("x.txt", "xx");
             pb.Stored("twin.txt", "second");
         },
         {"twin.txt", "x.txt"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PakBuilder pb;
        c.build(pb);
        Bytes pak = pb.Build();
        // Only the second case ends with b.txt. Its four bytes are appended behind the directory,
        // at the offset its record names.
        if (pb.Records().back().name == "b.txt")
            pak.insert(pak.end(), {'b', 'b', 'b', 'b'});
        WriteFile(t / "one.pak", pak);
        WriteFile(t / "batch.pak", pak);
        // Only the twins case fails check before anything is deleted.
        ASSERT_EQ(RunCli({"check", t / "one.pak"}).code, c.checksOk ? 0 : 1);
        // one.pak gets one delete run for each name.
        for (const auto& n : c.doomed)
            ASSERT_EQ(RunCli({"delete", t / "one.pak", n}).code, 0) << n;
        std::vector<std::string> args{"delete", t / "batch.pak"};
        args.insert(args.end(), c.doomed.begin(), c.doomed.end());
        auto r = RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        // One run over all the names must leave the same bytes as deleting them one at a time.
        EXPECT_EQ(ReadFile(t / "batch.pak"), ReadFile(t / "one.pak"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(RunCli({"check", t / "batch.pak"}).code, 0);  // one twin is gone
    }

    // The first fixture in detail: what is left reads back, and nothing is
    // left of the deleted data: header, three bodies, directory.
    PakBuilder pb;
    cases[0].build(pb);
    pb.WriteTo(t / "batch.pak");
    std::vector<std::string> args{"delete", t / "batch.pak"};
    args.insert(args.end(), cases[0].doomed.begin(), cases[0].doomed.end());
    ASSERT_EQ(RunCli(args).code, 0);
    EXPECT_EQ(ListNames(t / "batch.pak"), (std::vector<std::string>{"b.bsp", "empty1", "f.txt"}));
    EXPECT_EQ(RunCli({"cat", t / "batch.pak", "b.bsp"}).out, "abababa");
    EXPECT_EQ(RunCli({"cat", t / "batch.pak", "f.txt"}).out, "ffff");
    EXPECT_EQ(RunCli({"check", t / "batch.pak"}).code, 0);
    // 12 header bytes, 6 of b.bsp's packed stream, 0 of empty1, 4 of f.txt and three 72-byte
    // records make 238 bytes. Nothing of the deleted data is left.
    EXPECT_EQ(ReadFile(t / "batch.pak").size(), 12u + 6 + 0 + 4 + 3 * 72);

    // A name that is not stored fails the run before anything is deleted.
    const Bytes before = ReadFile(t / "batch.pak");
    // The name that is missing fails the run, and f.txt stays.
    auto r = RunCli({"delete", t / "batch.pak", "f.txt", "nothere"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("nothere"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(t / "batch.pak"), before);
}

TEST(CliDelete, ANameGivenTwiceCountsOnce)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder().Stored("one", "1").Stored("two", "22").Stored("twin", "first").Stored("twin", "second").WriteTo(pak);
    // Each name is deleted once. Of the two twin records the first goes, so cat finds "second".
    auto r = RunCli({"delete", pak, "one", "twin", "one", "twin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"two", "twin"}));
    EXPECT_EQ(RunCli({"cat", pak, "twin"}).out, "second");
}

TEST(CliRename, EntriesAndFolders)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("maps/a.bsp", "a");
    pb.Stored("mapsx/b.bsp", "b");
    pb.Stored("maps/sub/c.bsp", "c");
    pb.Stored("pics/a.bsp", "pa");
    pb.Stored("top.txt", "t");
    pb.WriteTo(pak);

    auto r = RunCli({"rename", pak, "top.txt", "docs/top.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Renaming the folder maps/ moves maps/a.bsp and maps/sub/c.bsp but not mapsx/b.bsp, and each
    // record keeps its place.
    r = RunCli({"rename", pak, "maps/", "levels/"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ListNames(pak),
              (std::vector<std::string>{"levels/a.bsp", "mapsx/b.bsp", "levels/sub/c.bsp", "pics/a.bsp", "docs/top.txt"}));
    EXPECT_EQ(RunCli({"cat", pak, "docs/top.txt"}).out, "t");

    // Refusals leave the pak as it was.
    const Bytes before = ReadFile(pak);
    // code 2 marks turning a folder into a plain name as a usage error. Every refusal leaves the
    // pak's bytes unchanged.
    struct Case {
        std::string oldName, newName;
        int code;
        std::string err;
    } cases[] = {
        {"pics/a.bsp", "levels/a.bsp", 1, "levels/a.bsp already exists"},
        {"pics/a.bsp", std::string(57, 'x'), 1, "longer than 56"},
        {"nothere", "x", 1, "nothere"},
        {"nothere/", "x/", 1, "nothere/"},
        {"pics/a.bsp", "", 1, "empty"},
        {"levels/", "x", 2, "folders"},
    };
    for (const Case& c : cases) {
        r = RunCli({"rename", pak, c.oldName, c.newName});
        EXPECT_EQ(r.code, c.code) << c.oldName << " -> " << c.newName;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(pak), before) << c.oldName << " -> " << c.newName;
    }
    // A folder renamed to itself keeps its names, as asked.
    r = RunCli({"rename", pak, "levels/", "levels/"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(pak), before);
    // 56 bytes is the longest name a rename gives.
    r = RunCli({"rename", pak, "pics/a.bsp", std::string(56, 'y')});
    // A 56-byte name fills the whole name field and is still accepted.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(RunCli({"cat", pak, std::string(56, 'y')}).out, "pa");
}

// Each new name that check would report is refused, as is a name that clashes with a folder or a
// file. The refusal is one line with the reason, and the pak stays byte for byte the same.
TEST(CliRename, ANewNameThatCheckWouldFlagIsRefused)
{
    TempDir t;
    std::string pak = t / "p.pak";
    WriteTreePak(pak);
    const Bytes before = ReadFile(pak);
    struct Case {
        std::string from, to, why;
    } cases[] = {
        {"readme.txt", "../evil.txt", "the name has a \"..\" level"},
        {"readme.txt", "/abs.txt", "the name begins with \"/\""},
        {"readme.txt", "c:x.txt", "the name holds a colon"},
        {"readme.txt", "a\\x0Ab", "the name holds control bytes"},
        {"readme.txt", "./config.cfg", "the name has an empty or \".\" level"},
        {"readme.txt", "maps//r.txt", "the name has an empty or \".\" level"},
        {"readme.txt", "maps", "maps is a folder"},
        {"readme.txt", "config.cfg/r.txt", "config.cfg is stored as a file"},
        {"readme.txt", std::string(57, 'x'), "the name is longer than 56 bytes"},
        {"maps/", "../", "the name has a \"..\" level"},
        {"maps/", "./m/", "the name has an empty or \".\" level"},
        {"maps/", "/", "the name is empty"},
        {"maps/sub/", "s\\x1B[2J/", "the name holds control bytes"},
    };
    for (const Case& c : cases) {
        auto r = RunCli({"rename", pak, c.from, c.to});
        EXPECT_EQ(r.code, 1) << c.to;
        EXPECT_NE(r.err.find(": " + c.why), std::string::npos) << c.to << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << c.to << ": " << r.err;
        EXPECT_EQ(ReadFile(pak), before) << c.to;
    }
}

// In a folder rename, entries that cannot move are named and fail the run while the others move.
// Here maps/b.bsp becomes levels/b.bsp.
TEST(CliRename, FolderEntriesThatCannotMoveFailTheRunButTheOthersMove)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("maps/a.bsp", "a");
    pb.Stored("maps/b.bsp", "b");
    pb.Stored("maps/" + std::string(50, 'c'), "c");  // 55 bytes; 57 below "levels/"
    pb.Stored("levels/a.bsp", "old a");
    pb.WriteTo(pak);
    auto r = RunCli({"rename", pak, "maps/", "levels/"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("levels/a.bsp already exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Filename to long. levels/" + std::string(50, 'c')), std::string::npos) << r.err;
    // The records keep their order, and the old levels/a.bsp still holds "old a".
    EXPECT_EQ(ListNames(pak), (std::vector<std::string>{"maps/a.bsp", "levels/b.bsp", "maps/" + std::string(50, 'c'),
                                                        "levels/a.bsp"}));
    EXPECT_EQ(RunCli({"cat", pak, "levels/a.bsp"}).out, "old a");
}

// check accepts a packed entry, an empty one, a stored entry with PackedLen 0 and a 56-byte name.
// It then prints one line with the entry count.
TEST(CliCheck, AcceptsASoundPak)
{
    TempDir t;
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i % 97) < 40 ? 0 : i * 13);
    PakBuilder pb;
    pb.Stored("a.txt", "aaaa");
    pb.Packed("b.bsp", packstream::Pack(data), int32_t(data.size()));
    pb.Stored("empty", "");
    pb.Raw({"zero.txt", 12, 4, 0, 0});  // stored with PackedLen 0, sharing a's bytes
    // A name that fills the 56-byte field with no NUL.
    pb.Stored(std::string(56, 'n'), "n");
    pb.WriteTo(t / "p.pak");
    auto r = RunCli({"check", t / "p.pak"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, t / "p.pak" + ": ok, 5 entries\n");
}

// Each broken pak must exit 1. Its report names the problem on stdout, every line beginning with
// the pak's path, and stderr mentions "problem". check never changes the file.
TEST(CliCheck, ReportsEachProblemNamingTheEntry)
{
    TempDir t;
    struct Case {
        const char* label;
        Bytes pak;
        std::string expect;  // in stdout
    };
    // Builds a pak of good.txt plus whatever edit adds.
    auto build = [](auto edit) {
        PakBuilder pb;
        pb.Stored("good.txt", "good");
        edit(pb);
        return pb.Build();
    };
    Bytes dirPastEnd = build([](PakBuilder&) {});
    // Header bytes 8 to 11 are the directory's length. 72000 bytes of records are claimed where
    // one 72-byte record exists.
    PutLE32(dirPastEnd, 8, 72 * 1000);
    Bytes dirNegative = build([](PakBuilder&) {});
    // Header bytes 4 to 7 are the directory's offset, here -5.
    PutLE32(dirNegative, 4, uint32_t(-5));
    Bytes dirOdd = build([](PakBuilder& pb) { pb.Stored("x", "x"); });
    // Two records need 144 bytes, and 143 is no multiple of 72.
    PutLE32(dirOdd, 8, 72 * 2 - 1);
    std::vector<Case> cases = {
        {"short file", B("PACK\x0c"), "fewer than the 12"},
        {"wrong ident", PakBuilder().Stored("a", "a").Build("PAKC"), "PACK"},
        {"directory past the end", dirPastEnd, "directory: 72000 bytes at 16 reach past the end of the file"},
        {"negative directory offset", dirNegative, "in front of the data"},
        {"directory length", dirOdd, "not a multiple of 72"},
        {"data past the end", build([](PakBuilder& pb) { pb.Raw({"big.bin", 12, 1 << 20, 1 << 20, 0}); }),
         "entry big.bin: its data"},
        {"negative length", build([](PakBuilder& pb) { pb.Raw({"neg.bin", 12, -4, -4, 0}); }), "entry neg.bin: negative"},
        {"data over the header", build([](PakBuilder& pb) { pb.Raw({"hdr.bin", 2, 4, 4, 0}); }),
         "entry hdr.bin: its data at 2 overlap the header"},
        {"data over the directory", build([](PakBuilder& pb) { pb.Raw({"dir.bin", 14, 8, 8, 0}); }),
         "entry dir.bin: its data (8 bytes at 14) overlap the directory"},
        {"corrupt stream", build([](PakBuilder& pb) { pb.Packed("bad.bsp", Bytes{0x01, 'a', 'b', 0xFF}, 5); }),
         "entry bad.bsp: corrupt packed stream"},
        {"copy before the start", build([](PakBuilder& pb) { pb.Packed("back.bsp", Bytes{0x00, 'a', 0xC0, 0x05, 0xFF}, 3); }),
         "entry back.bsp: corrupt packed stream"},
        {"huge length, short stream", build([](PakBuilder& pb) { pb.Packed("huge.bsp", Bytes{0x00, 'a', 0xFF}, 0x7FFFFFFF); }),
         "entry huge.bsp: corrupt packed stream"},
        {"stored lengths differ", build([](PakBuilder& pb) { pb.Raw({"len.bin", 12, 4, 3, 0}); }),
         "entry len.bin: stored entry with PackedLen 3 but FileLen 4"},
        {"unsafe name", build([](PakBuilder& pb) { pb.Stored("../up.txt", "up"); }), "entry ../up.txt: the name leads outside"},
        {"empty name", build([](PakBuilder& pb) { pb.Stored("", "e"); }), "record 1 (empty name): the name is empty"},
        {"duplicate", build([](PakBuilder& pb) { pb.Stored("good.txt", "again"); }), "entry good.txt: the name is stored twice"},
        {"file and folder of one name", build([](PakBuilder& pb) { pb.Stored("good.txt/x", "x"); }),
         "entry good.txt/x: good.txt is stored as a file"},
        {"folder and file of one name", build([](PakBuilder& pb) { pb.Stored("d/e\\f", "f").Stored("d/e", "e"); }),
         "entry d/e\\f: d/e is stored as a file"},
        // Extraction would write the later over the earlier.
        {"a name with a . level", build([](PakBuilder& pb) { pb.Stored("./good.txt", "x"); }),
         "entry ./good.txt: it extracts to the same file as good.txt"},
        {"a name with an empty level", build([](PakBuilder& pb) { pb.Stored("d//e", "1").Stored("d/e", "2"); }),
         "entry d/e: it extracts to the same file as d//e"},
        {"a name with a \\", build([](PakBuilder& pb) { pb.Stored("d\\e", "1").Stored("d/e", "2"); }),
         "entry d/e: it extracts to the same file as d\\e"},
    };
    for (const Case& c : cases) {
        WriteFile(t / "bad.pak", c.pak);
        auto r = RunCli({"check", t / "bad.pak"});
        EXPECT_EQ(r.code, 1) << c.label;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.label << ":\n" << r.out;
        const std::string prefix = t / "bad.pak: ";
        // Every stdout line must begin with the pak's path and ": ".
        for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
            EXPECT_EQ(r.out.compare(at, prefix.size(), prefix), 0) << c.label << ":\n" << r.out;
        EXPECT_NE(r.err.find("problem"), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(ReadFile(t / "bad.pak"), c.pak) << c.label;
    }
}

// A pak of many bad records: check and extract name the first hundred of a
// problem and count the rest in one line, so the report stays readable.
TEST(CliCheck, AProblemMetOftenIsNamedAHundredTimesThenCounted)
{
    // The same problem met 150 times is named for the first 100 times and then counted in one
    // line, both in check's report and in extract's failures.
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    for (int i = 0; i < 150; ++i) {
        // Makes 150 records with empty names, with one ../upN record after each of records 0, 50
        // and 100. That gives 153 problems, plus the good entry.
        pb.Stored("", "");
        if (i % 50 == 0)
            pb.Stored("../up" + std::to_string(i), "u");
    }
    pb.Stored("good", "g");
    pb.WriteTo(pak);
    struct Case {
        std::vector<std::string> args;
        std::string first, hundredth, other;  // lines of the report
        std::string last;                     // the closing line on stderr
    } cases[] = {
        {{"check", pak},
         pak + ": record 0 (empty name): the name is empty",
         pak + ": record 101 (empty name): the name is empty",  // two ../up records came before it
         pak + ": entry ../up100: the name leads outside the folder it would be extracted to",
         "varnex-cli: " + pak + ": 153 problems found"},
        {{"extract", pak, "-C", t / "out"},
         "varnex-cli: " + pak + ": entry  not extracted: the name names no file",
         "varnex-cli: " + pak + ": entry  not extracted: the name names no file",
         "varnex-cli: " + pak + ": entry ../up100 not extracted: the name leads outside " + (t / "out"),
         "varnex-cli: " + pak + ": 153 entries not extracted"},
    };
    for (const Case& c : cases) {
        auto r = RunCli(c.args);
        EXPECT_EQ(r.code, 1) << c.args[0];
        std::vector<std::string> lines;
        // check prints its report on stdout and its closing line on stderr. extract prints
        // everything on stderr.
        std::string all = c.args[0] == "check" ? r.out + r.err : r.err;
        for (size_t at = 0; at < all.size();) {
            const size_t nl = all.find('\n', at);
            lines.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        // 100 of the first kind, 3 of the other, the count, the closing line.
        ASSERT_EQ(lines.size(), 105u) << c.args[0] << ":\n" << all;
        EXPECT_EQ(lines[0], c.first) << c.args[0];
        EXPECT_EQ(lines[101], c.hundredth) << c.args[0];
        // ../up100 is record 103. The empty name at record 102, the 101st, is only counted.
        EXPECT_EQ(lines[102], c.other) << c.args[0];
        const std::string prefix = c.args[0] == "check" ? "" : "varnex-cli: ";
        // 150 empty names less the 100 shown leave 50.
        EXPECT_EQ(lines[103], prefix + pak + ": ... and 50 more entries with the same problem") << c.args[0];
        EXPECT_EQ(lines[104], c.last) << c.args[0];
    }
    // good was still extracted.
    EXPECT_EQ(Str(ReadFile(t / "out/good")), "g");
}

// Control bytes in names are printed as \x with two upper-case hex digits, and a backslash is
// doubled only where it could otherwise read as such an escape. list, ls, check and messages all
// use this form, and commands take it back as the name.
TEST(CliNames, ControlBytesArePrintedEscapedAndTheFormReadsBack)
{
    TempDir t;
    std::string pak = t / "p.pak";
    // name, the form list prints
    const std::vector<std::pair<std::string, std::string>> names = {
        {"forged\t1\t1\t0\t12\nline", "forged\\x091\\x091\\x090\\x0912\\x0Aline"},
        {"esc\x1b[2J\x7f", "esc\\x1B[2J\\x7F"},
        {"maps\\e1m1.bsp", "maps\\e1m1.bsp"},         // a real name with "\": unchanged
        {"a\\x41", "a\\\\x41"},                        // would read as an escape
        {"two\\\\", "two\\\\\\"},                      // "\\" then "\" at the end
        {"b\\\x01", "b\\\\\\x01"},                     // "\" before a control byte
        {"x\\xA\x02", "x\\xA\\x02"},                    // "\xA" is no escape
        {"dir\n/f", "dir\\x0A/f"},
    };
    PakBuilder pb;
    for (size_t i = 0; i < names.size(); ++i)
        pb.Stored(names[i].first, "contents " + std::to_string(i));
    pb.WriteTo(pak);

    auto r = RunCli({"list", pak});
    EXPECT_EQ(r.code, 0) << r.err;
    // One line per name: no raw newline inside a name split a line.
    EXPECT_EQ(Lines(r.out), names.size());
    std::vector<std::string> printed = ListNames(pak);
    ASSERT_EQ(printed.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(printed[i], names[i].second);
        // Commands take the printed form.
        EXPECT_EQ(RunCli({"cat", pak, printed[i]}).out, "contents " + std::to_string(i)) << printed[i];
    }

    // ls, check and messages print the same form, never a raw control byte
    // but their own separators.
    auto noControl = [](const std::string& s) {
        // A newline or a tab is the output's own separator. Any other byte below 0x20, and 0x7F,
        // is a raw control byte.
        return std::none_of(s.begin(), s.end(),
                            [](char c) { return c != '\n' && c != '\t' && (uint8_t(c) < 0x20 || c == 0x7F); });
    };
    r = RunCli({"ls", pak});
    EXPECT_TRUE(noControl(r.out)) << r.out;
    // The folder part of the name dir\n/f is listed escaped, with its slash.
    EXPECT_NE(r.out.find("dir\\x0A/\n"), std::string::npos) << r.out;
    // ls also takes the escaped folder name.
    r = RunCli({"ls", pak, "dir\\x0A/"});
    EXPECT_EQ(r.out, "f\t0.0kb\t0%\n") << r.err;
    r = RunCli({"check", pak});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(noControl(r.out)) << r.out;
    for (const char* n : {"forged\\x091", "esc\\x1B[2J\\x7F", "dir\\x0A/f"})
        EXPECT_NE(r.out.find("entry " + std::string(n)), std::string::npos) << n << "\n" << r.out;
    EXPECT_NE(r.out.find("the name holds control bytes"), std::string::npos) << r.out;
    // The raw ESC form lacks the name's final 0x7F, so that name is not found. The run exits 1 and
    // deletes neither name, since the next run still finds the forged one.
    r = RunCli({"-v", "delete", pak, "esc\x1b[2J", "forged\\x091\\x091\\x090\\x0912\\x0Aline"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(noControl(r.err)) << r.err;
    // The missing name is printed in escaped form.
    EXPECT_NE(r.err.find("no entry esc\\x1B[2J\n"), std::string::npos) << r.err;
    // Lower-case hex digits in an escape read the same as upper-case ones.
    r = RunCli({"-v", "delete", pak, "esc\\x1b[2J\\x7f", "forged\\x091\\x091\\x090\\x0912\\x0Aline"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(noControl(r.err)) << r.err;
    EXPECT_EQ(ListNames(pak).size(), names.size() - 2);
}

TEST(CliHostile, ABrokenDirectoryIsRefusedCleanly)
{
    TempDir t;
    Bytes pak = PakBuilder().Stored("a.txt", "a").Build();
    PutLE32(pak, 8, 0x7FFFFFF8);  // a directory of two gigabytes in a tiny file
    WriteFile(t / "p.pak", pak);
    // Each command refuses the pak with one stderr line naming it.
    for (std::string cmd : {"list", "ls", "extract"}) {
        auto r = RunCli({cmd, t / "p.pak"});
        EXPECT_EQ(r.code, 1) << cmd;
        EXPECT_EQ(Lines(r.err), 1u) << cmd << ": " << r.err;
        EXPECT_NE(r.err.find(t / "p.pak"), std::string::npos) << r.err;
    }
    // None of the commands changed the pak.
    EXPECT_EQ(ReadFile(t / "p.pak"), pak);
}

// The whole pak with no journal beside it is extracted from its records read
// in blocks, without opening it: it must come out as the open pak extracts
// it. A name stored twice is its first record both times (so "bad" stays
// corrupt and d/a is "first" again), "./p.bsp" meets the file p.bsp wrote,
// an empty name names no file.
TEST(CliExtract, TheWholePakFromItsRecordsAsTheOpenPakExtractsIt)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    pb.Stored("d/a", "first");
    pb.Packed("p.bsp", kAbababa, 7);
    pb.Packed("bad", Bytes{0x01, 'a', 'b', 0xFF}, 5);  // ends before its length
    pb.Stored("d/a", "second");
    pb.Stored("./p.bsp", "x");
    pb.Stored("bad", "fine");
    pb.Stored("", "");
    pb.WriteTo(pak);
    // With -v, the engine's lines go to stderr ahead of the program's own summary.
    auto r = RunCli({"-v", "extract", pak, "-C", t / "out"});
    EXPECT_EQ(r.code, 1);
    const std::string out = t / "out";
    const std::string corrupt = "the entry is corrupt: the packed stream ends before the file length is reached";
    // The engine's lines come in record order. Then comes one line for each entry left out, and
    // the count: 4 of the 7 entries.
    EXPECT_EQ(r.err, "Loaded " + pak + " with 7 entrys\n" +
                         "Making directory " + out + "/d\n" +
                         "Extracting file to " + out + "/d/a\n" +
                         "Extracting file to " + out + "/p.bsp\n" +
                         "Extracting file to " + out + "/bad\n" +
                         "Refused to extract bad: " + corrupt + "\n" +
                         out + "/d/a already exists. Overwrite? yes\n" +
                         "Extracting file to " + out + "/d/a\n" +
                         "Refused to extract ./p.bsp: it extracts to the same file as p.bsp\n" +
                         "Extracting file to " + out + "/bad\n" +
                         "Refused to extract bad: " + corrupt + "\n" +
                         "Refused to extract : the name names no file\n" +
                         "varnex-cli: " + pak + ": entry bad not extracted: " + corrupt + "\n" +
                         "varnex-cli: " + pak + ": entry ./p.bsp not extracted: it extracts to the same file as p.bsp\n" +
                         "varnex-cli: " + pak + ": entry bad not extracted: " + corrupt + "\n" +
                         "varnex-cli: " + pak + ": entry  not extracted: the name names no file\n" +
                         "varnex-cli: " + pak + ": 4 entries not extracted\n");
    std::set<std::string> got;
    for (auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file())
            got.insert(fs::relative(e.path(), out).string());
    // Only two files result. Neither record of bad produced a file.
    EXPECT_EQ(got, (std::set<std::string>{"d/a", "p.bsp"}));
    EXPECT_EQ(Str(ReadFile(out + "/d/a")), "first");
    // p.bsp holds its unpacked stream, not the "x" of ./p.bsp.
    EXPECT_EQ(Str(ReadFile(out + "/p.bsp")), "abababa");
}
