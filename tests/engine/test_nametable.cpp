// The name index's table on its own: lookups against the records' bytes,
// growth, and erasing from the middle of a probe run.
#include "nametable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using pakfiles::PakEntry;
using pakfiles::SetEntryName;
using pakfiles::detail::NameTable;

namespace {

std::vector<PakEntry> Records(const std::vector<std::string>& Names)
{
    std::vector<PakEntry> dir(Names.size());
    for (size_t i = 0; i < Names.size(); ++i)
        SetEntryName(dir[i], Names[i]);
    return dir;
}

} // namespace

TEST(NameTable, FirstRecordOfANameWinsAndNamesAreComparedByteForByte)
{
    const std::vector<std::string> names = {"a/b", "A/B", "a/b", std::string("x\0y", 3), "a/b ", ""};
    const auto dir = Records(names);
    NameTable t;
    std::vector<bool> inserted;
    for (uint32_t i = 0; i < dir.size(); ++i)
        inserted.push_back(t.Insert(i, dir).second);
    EXPECT_EQ(inserted, (std::vector<bool>{true, true, false, true, true, true}));
    EXPECT_EQ(t.Size(), 5u);
    EXPECT_EQ(t.Find("a/b", dir), 0u);
    EXPECT_EQ(t.Find("A/B", dir), 1u);
    EXPECT_EQ(t.Find("a/b ", dir), 4u);
    // The record's name ends at its first NUL.
    EXPECT_EQ(t.Find("x", dir), 3u);
    EXPECT_EQ(t.Find("", dir), 5u);
    EXPECT_EQ(t.Find("a/c", dir), NameTable::kNone);
    EXPECT_EQ(NameTable().Find("a/b", dir), NameTable::kNone);

    // Filled in one go, as after an open: the same table, the same names
    // found taken.
    NameTable filled;
    std::vector<size_t> taken;
    filled.Fill(dir, [&](size_t i) { taken.push_back(i); });
    EXPECT_EQ(taken, (std::vector<size_t>{2}));
    EXPECT_EQ(filled.Size(), t.Size());
    for (const std::string& n : names)
        EXPECT_EQ(filled.Find(n, dir), t.Find(n, dir)) << n;
}

// Many names in few slots give long probe runs that wrap around the end
// of the table; erasing from their middle must leave every other name
// findable. Checked against a plain map after every step.
TEST(NameTable, StaysRightThroughGrowthAndErasesInLongRuns)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("maps/level" + std::to_string(i % 97) + "/tile" + std::to_string(i) + ".bin");
    auto dir = Records(names);
    NameTable t;
    std::map<std::string, uint32_t> expected;
    std::mt19937 rng(21);
    std::vector<uint32_t> in;
    auto checkAll = [&] {
        ASSERT_EQ(t.Size(), expected.size());
        for (uint32_t i = 0; i < dir.size(); ++i) {
            auto it = expected.find(names[i]);
            ASSERT_EQ(t.Find(names[i], dir), it == expected.end() ? NameTable::kNone : it->second) << names[i];
        }
    };
    for (uint32_t i = 0; i < dir.size(); ++i) {
        ASSERT_TRUE(t.Insert(i, dir).second);
        expected[names[i]] = i;
        in.push_back(i);
        if (i % 500 == 499)
            checkAll();
    }
    // A table filled in one go holds the same.
    NameTable filled;
    filled.Fill(dir, [](size_t i) { FAIL() << "record " << i << " found taken"; });
    for (uint32_t i = 0; i < dir.size(); ++i)
        ASSERT_EQ(filled.Find(names[i], dir), i);
    // Erase by the old name after the record got another one, as a rename
    // does, then put some back.
    for (int round = 0; round < 1500; ++round) {
        const size_t k = rng() % in.size();
        const uint32_t idx = in[k];
        in.erase(in.begin() + static_cast<std::ptrdiff_t>(k));
        const std::string old = names[idx];
        names[idx] = "renamed/" + std::to_string(idx);
        SetEntryName(dir[idx], names[idx]);
        ASSERT_TRUE(t.EraseIndex(old, idx));
        ASSERT_FALSE(t.EraseIndex(old, idx));
        expected.erase(old);
        if (round % 3 == 0) {
            ASSERT_TRUE(t.Insert(idx, dir).second);
            expected[names[idx]] = idx;
        }
        if (round % 250 == 0)
            checkAll();
    }
    checkAll();
}

TEST(NameTable, ReplaceMovesANameToAnEarlierRecordAndClearEmpties)
{
    const auto dir = Records({"one", "two", "one"});
    NameTable t;
    t.Insert(2, dir);
    t.Insert(1, dir);
    EXPECT_FALSE(t.Insert(0, dir).second);
    t.Replace(0, dir);
    EXPECT_EQ(t.Find("one", dir), 0u);
    EXPECT_EQ(t.Find("two", dir), 1u);
    t.Clear();
    EXPECT_EQ(t.Find("one", dir), NameTable::kNone);
    EXPECT_TRUE(t.Insert(2, dir).second);
}
