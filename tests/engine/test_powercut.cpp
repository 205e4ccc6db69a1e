// Power cuts: a change is recorded call by call (every write, cut, flush,
// creation and removal), and from that record the disk is built as a power
// cut after each call could leave it. Writes since a file's last flush may
// have landed whole, not at all, torn after a sector, or sector by sector
// and page by page in any subset; a name created or removed since its
// folder's last flush may be there or not. Each such disk is then opened:
// the pak must hold the entries as they were before the change or as it
// leaves them, whole, and must not be left blocked by its journal. Cuts
// during the recovery itself are built the same way.
#include "testutil.h"

#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace pakfiles;
using namespace testutil;

namespace {

using Contents = std::vector<std::pair<std::string, Bytes>>;
using Files = std::map<std::string, Bytes>; // the names on the disk

constexpr int64_t kSector = 512, kPage = 4096;

// How the writes since a file's last flush reach the disk.
enum class Land {
    Kept,           // all of them (a kill)
    Dropped,        // none, and no name made or removed since the folder's flush
    TornLast,       // all but the last, which stops after half of its sectors
    EvenPages,      // only the even 4 KiB pages of the file
    OddPages,       // only the odd ones
    FirstPageLost,  // each write but for its first page
    FirstSectorLost,// each write but for its first sector
    Random1,        // a random subset of sectors (fixed seeds)
    Random2,
};
const std::vector<Land> kLands = {Land::Kept,          Land::Dropped,         Land::TornLast,
                                  Land::EvenPages,     Land::OddPages,        Land::FirstPageLost,
                                  Land::FirstSectorLost, Land::Random1,       Land::Random2};

bool Lands(Land L, size_t Event, int64_t WriteStart, int64_t Sector, bool Last, int64_t Half)
{
    const int64_t page = Sector * kSector / kPage;
    switch (L) {
    case Land::Kept: return true;
    case Land::Dropped: return false;
    case Land::TornLast: return !Last || Sector < Half;
    case Land::EvenPages: return page % 2 == 0;
    case Land::OddPages: return page % 2 == 1;
    case Land::FirstPageLost: return page != WriteStart / kPage;
    case Land::FirstSectorLost: return Sector != WriteStart / kSector;
    case Land::Random1:
    case Land::Random2: {
        uint64_t x = (Event * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(Sector) * 0xC2B2AE3D27D4EB4Full) ^
                     (L == Land::Random1 ? 0x1234567ull : 0x7654321ull);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        return x & 1;
    }
    }
    return true;
}

// The disk as the recorded calls leave it, call by call, and as a power cut
// after the calls applied so far would leave it when the unflushed writes
// landed as a Land says.
class Replay {
public:
    Replay(const Files& Start, const std::vector<faults::Event>& Events) : events_(Events)
    {
        for (const auto& [path, bytes] : Start)
            files_[path] = {bytes, bytes, true, true, {}};
    }

    // Applies the next call.
    void Step()
    {
        const size_t i = next_++;
        const faults::Event& e = events_[i];
        if (e.What == faults::Event::FlushFolder) {
            for (auto& [path, f] : files_)
                f.nameDurable = f.nameNow;
            return;
        }
        File& f = files_[e.Path];
        switch (e.What) {
        case faults::Event::Create:
            f.now.clear();
            f.nameNow = true;
            f.pending.push_back(i);
            break;
        case faults::Event::Write:
            Put(f.now, e, e.Pos, e.Pos + static_cast<int64_t>(e.Bytes.size()));
            f.pending.push_back(i);
            break;
        case faults::Event::Cut:
            f.now.resize(static_cast<size_t>(e.Pos));
            f.pending.push_back(i);
            break;
        case faults::Event::Flush:
            f.durable = f.now;
            f.pending.clear();
            break;
        case faults::Event::Remove: f.nameNow = false; break;
        case faults::Event::FlushFolder: break;
        }
    }

    Files CutNow(Land L) const
    {
        Files out;
        for (const auto& [path, f] : files_) {
            if (!(L == Land::Dropped ? f.nameDurable : f.nameNow))
                continue;
            if (L == Land::Kept) {
                out[path] = f.now;
                continue;
            }
            Bytes b = f.durable;
            if (L != Land::Dropped) {
                size_t last = 0;
                for (size_t k : f.pending)
                    if (events_[k].What == faults::Event::Write)
                        last = k;
                for (size_t k : f.pending) {
                    const faults::Event& e = events_[k];
                    if (e.What == faults::Event::Create) {
                        b.clear();
                    } else if (e.What == faults::Event::Cut) {
                        b.resize(static_cast<size_t>(e.Pos));
                    } else {
                        const int64_t from = e.Pos, to = e.Pos + static_cast<int64_t>(e.Bytes.size());
                        const int64_t first = from / kSector, end = (to + kSector - 1) / kSector;
                        const int64_t half = first + (end - first) / 2;
                        // The size went out; sectors that did not land read as zeros.
                        if (static_cast<int64_t>(b.size()) < to)
                            b.resize(static_cast<size_t>(to));
                        for (int64_t sec = first; sec < end; ++sec)
                            if (Lands(L, k, from, sec, k == last, half))
                                Put(b, e, std::max(from, sec * kSector), std::min(to, (sec + 1) * kSector));
                    }
                }
            }
            out[path] = std::move(b);
        }
        return out;
    }

private:
    struct File {
        Bytes durable, now;
        bool nameDurable = false, nameNow = false;
        std::vector<size_t> pending; // calls since the last flush
    };
    // Writes the part [From, To) of the write E.
    static void Put(Bytes& B, const faults::Event& E, int64_t From, int64_t To)
    {
        if (static_cast<int64_t>(B.size()) < To)
            B.resize(static_cast<size_t>(To));
        std::copy(E.Bytes.begin() + (From - E.Pos), E.Bytes.begin() + (To - E.Pos), B.begin() + From);
    }

    const std::vector<faults::Event>& events_;
    std::map<std::string, File> files_;
    size_t next_ = 0;
};

void WriteFiles(const std::vector<std::string>& Paths, const Files& F)
{
    for (const std::string& p : Paths) {
        const auto it = F.find(p);
        if (it == F.end())
            ::unlink(p.c_str());
        else
            WriteFile(p, it->second);
    }
}

// Records the calls of Run.
std::vector<faults::Event> Record(const std::function<void()>& Run)
{
    faults::Plan plan;
    plan.Record = true;
    faults::Arm(plan);
    Run();
    std::vector<faults::Event> events = faults::Recorded();
    // Counting only: the flushes of the checks need not wait for the disk.
    faults::Arm(faults::Plan{});
    return events;
}

// Hands Open every disk a power cut could leave from Start after each of
// the first Calls calls of Events (0: before any of them) when the unflushed
// writes land as each of Lands says, under a trace naming the cut. Stops at
// the first failure.
void ForEachCut(const char* What, const Files& Start, const std::vector<faults::Event>& Events, size_t Calls,
                const std::vector<Land>& Lands, const std::function<void(const Files&, Land)>& Open)
{
    Replay replay(Start, Events);
    for (size_t cut = 0; cut < Calls; ++cut) {
        if (cut > 0)
            replay.Step();
        for (Land land : Lands) {
            SCOPED_TRACE(testing::Message() << What << " after call " << cut << " of " << Events.size()
                                            << ", landing " << int(land));
            Open(replay.CutNow(land), land);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

PakBuilder SmallPak()
{
    // A directory of more than a page, so that a plan and the kept
    // directory span two pages of the journal.
    PakBuilder b;
    for (int i = 0; i < 70; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d/f%02d", i);
        b.Stored(name, Pattern(200 + static_cast<size_t>(i * 37 % 2800), static_cast<uint8_t>(i + 1)));
    }
    return b;
}

struct PowerCut : ::testing::Test {
    void SetUp() override { faults::Arm(faults::Plan{}); }
    void TearDown() override { faults::Disarm(); }

    TempDir dir;
    std::string pakPath = dir / "cut.pak";
    std::vector<std::string> paths{pakPath, JournalPath(pakPath)};

    std::string Src(const std::string& Name, size_t Size, uint8_t Seed)
    {
        const std::string p = dir / ("src/" + Name);
        WriteFile(p, Pattern(Size, Seed));
        return p;
    }

    // Opens the disk F. The entries found must be Before or After, no box
    // may say the pak is blocked, and the journal must be gone.
    void Check(const Files& F, const Contents& Before, const Contents& After)
    {
        WriteFiles(paths, F);
        FakeServices s;
        PakArchive p(s);
        Contents found;
        try {
            ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
            found = EntriesOf(p);
        } catch (const PakError& e) {
            FAIL() << e.what();
        }
        EXPECT_TRUE(s.Errors.empty()) << s.Errors[0];
        EXPECT_FALSE(FileExists(JournalPath(pakPath)));
        EXPECT_TRUE(found == Before || found == After) << "an entry is neither old nor new";
    }
};

} // namespace

TEST_F(PowerCut, EveryStateACutLeavesIsFoundOldOrNewAndNeverBlocked)
{
    using Op = std::function<void(PakArchive&)>;
    const std::pair<const char*, Op> ops[] = {
        {"addition",
         [&](PakArchive& p) {
             p.AddFileToPak(Src("n1", 3000, 91), "d/n1");
             p.AddFileToPak(Src("n2", 9000, 92), "n2");
             p.SavePakDir();
         }},
        {"update growing", [&](PakArchive& p) { ASSERT_EQ(p.UpdateEntry("d/f10", Src("g", 20000, 93)), kResultOk); }},
        {"update shrinking", [&](PakArchive& p) { ASSERT_EQ(p.UpdateEntry("d/f20", Src("s", 10, 94)), kResultOk); }},
        {"mixed batch",
         [&](PakArchive& p) {
             p.AddFileToPak(Src("n1", 3000, 91), "d/n1");
             p.AddFileToPak(Src("f05", 9000, 95), "d/f05");
             p.AddFileToPak(Src("f30", 5, 96), "d/f30");
             p.SavePakDir();
         }},
        {"delete", [&](PakArchive& p) { EXPECT_EQ(p.DeleteEntries({"d/f01", "d/f40", "d/f69"}).Done, 3); }},
        {"folder rename",
         [&](PakArchive& p) {
             p.RenameDirectory("d/", "e/");
             p.SavePakDir();
         }},
    };
    const Files start{{pakPath, SmallPak().Build()}};
    WriteFiles(paths, start);
    const Contents before = EntriesOf(pakPath);
    size_t states = 0, recoveries = 0;
    // Many cuts leave the same disk: each is opened once.
    std::set<std::vector<size_t>> seen;
    auto fresh = [&seen](const Files& F) {
        std::vector<size_t> key;
        for (const auto& [path, bytes] : F) {
            key.push_back(std::hash<std::string>{}(path));
            key.push_back(bytes.size());
            key.push_back(std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
        }
        return seen.insert(std::move(key)).second;
    };
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    for (const auto& item : ops) {
        SCOPED_TRACE(item.first);
        FakeServices s;
        std::unique_ptr<PakArchive> pak;
        WriteFiles(paths, start);
        pak = std::make_unique<PakArchive>(s);
        ASSERT_EQ(pak->OpenPak(pakPath), kResultOk);
        const std::vector<faults::Event> events = Record([&] { item.second(*pak); });
        pak.reset();
        ASSERT_TRUE(s.Errors.empty()) << s.Errors[0];
        const Contents after = EntriesOf(pakPath);
        ASSERT_NE(before, after);
        ForEachCut("cut", start, events, events.size() + 1, kLands, [&](const Files& disk, Land land) {
            if (!fresh(disk))
                return;
            ++states;
            Check(disk, before, after);
            if (::testing::Test::HasFailure())
                return;
            // The recovery cut short in turn, from the states that leave it
            // most to do.
            if (land != Land::Kept || !disk.count(JournalPath(pakPath)))
                return;
            WriteFiles(paths, disk);
            const std::vector<faults::Event> again = Record([&] {
                FakeServices rs;
                PakArchive r(rs);
                r.OpenPak(pakPath);
            });
            ForEachCut("recovery cut", disk, again, again.size(), kLands, [&](const Files& rdisk, Land) {
                if (!fresh(rdisk))
                    return;
                ++recoveries;
                Check(rdisk, before, after);
            });
        });
        if (::testing::Test::HasFailure())
            return;
    }
    std::printf("%zu states after a cut, %zu cut in their recovery\n", states, recoveries);
}

// The other record layouts under the same cuts: their journals carry their
// record size, and whatever a cut leaves reads as the old or the new pak in
// the pak's own layout.
TEST_F(PowerCut, TheOtherLayoutsAreFoundOldOrNewAfterEveryCut)
{
    using Op = std::function<void(PakArchive&)>;
    const std::pair<const char*, Op> ops[] = {
        {"addition",
         [&](PakArchive& p) {
             p.AddFileToPak(Src("n1", 3000, 91), "d/n1");
             p.SavePakDir();
         }},
        {"update growing", [&](PakArchive& p) { ASSERT_EQ(p.UpdateEntry("d/f10", Src("g", 20000, 93)), kResultOk); }},
        {"delete", [&](PakArchive& p) { EXPECT_EQ(p.DeleteEntries({"d/f01", "d/f40"}).Done, 2); }},
        {"folder rename",
         [&](PakArchive& p) {
             p.RenameDirectory("d/", "e/");
             p.SavePakDir();
         }},
    };
    const std::vector<Land> lands = {Land::Kept, Land::Dropped, Land::TornLast, Land::Random1};
    for (int bits : {64, 128}) {
        PakBuilder b = SmallPak();
        b.Layout(bits);
        const Files start{{pakPath, b.Build()}};
        WriteFiles(paths, start);
        const Contents before = EntriesOf(pakPath);
        for (const auto& item : ops) {
            SCOPED_TRACE(testing::Message() << bits << " " << item.first);
            FakeServices s;
            WriteFiles(paths, start);
            auto pak = std::make_unique<PakArchive>(s);
            ASSERT_EQ(pak->OpenPak(pakPath), kResultOk);
            ASSERT_EQ(pak->Codec().Bits, bits);
            const std::vector<faults::Event> events = Record([&] { item.second(*pak); });
            pak.reset();
            ASSERT_TRUE(s.Errors.empty()) << s.Errors[0];
            const Contents after = EntriesOf(pakPath);
            ASSERT_NE(before, after);
            ForEachCut("cut", start, events, events.size() + 1, lands,
                       [&](const Files& disk, Land) { Check(disk, before, after); });
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
