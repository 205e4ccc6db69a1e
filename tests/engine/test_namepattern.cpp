// Name patterns of the searches: plain text anywhere, or a wildcard pattern
// over the whole name; ASCII letters of either case, other bytes as they are.
#include "pakfiles.h"

#include <gtest/gtest.h>

using pakfiles::LastNameLevel;
using pakfiles::NamePattern;

TEST(NamePattern, PlainTextAndWildcards)
{
    struct Case {
        const char* pattern;
        std::string name;
        bool match;
    } cases[] = {
        {"map", "maps/E1M1.bsp", true},
        {"MAP", "pics/map.wal", true},
        {"", "anything", true},
        {"e1m1.bspx", "e1m1.bsp", false},
        {"\xc3\x89", "\xc3\xa9t\xc3\xa9", false},  // no case folding beyond ASCII
        {"\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
        {"*.bsp", "e1m1.BSP", true},
        {"*.bsp", "e1m1.bsp.txt", false},
        {"e?m1.bsp", "e1m1.bsp", true},
        {"?", "", false},
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a", "bba", true},
        {"*a*", "xyz", false},
        {"**.wal", "x.wal", true},
        {"maps/*.bsp", "maps/sub/x.bsp", true},  // "*" takes "/" too
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamePattern(c.pattern).Matches(c.name), c.match) << c.pattern << " on " << c.name;
    EXPECT_FALSE(NamePattern("map").Wildcard());
    EXPECT_TRUE(NamePattern("m?p").Wildcard());
}

TEST(NamePattern, LastLevel)
{
    EXPECT_EQ(LastNameLevel("maps/sub/x.bsp"), "x.bsp");
    EXPECT_EQ(LastNameLevel("x.bsp"), "x.bsp");
    EXPECT_EQ(LastNameLevel("maps/"), "");
}

// The search of the whole pak: last level or full name, directory order, a
// limit on what is kept but not on what is counted.
TEST(NamePattern, FindEntries)
{
    std::vector<pakfiles::PakEntry> records(5);
    const char* names[] = {"maps/e1m1.bsp", "maps/sub/e1m2.BSP", "bsp/readme.txt", "e1m1.bsp", "pics/maps.wal"};
    for (size_t i = 0; i < records.size(); ++i)
        pakfiles::SetEntryName(records[i], names[i]);

    const auto last = pakfiles::FindEntries(records, NamePattern("*.bsp"), false);
    EXPECT_EQ(last.Found, (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(last.Total, 3u);
    // Plain text looks at the last level only, unless the full name is asked for.
    EXPECT_EQ(pakfiles::FindEntries(records, NamePattern("bsp/"), false).Total, 0u);
    EXPECT_EQ(pakfiles::FindEntries(records, NamePattern("bsp/"), true).Found, (std::vector<size_t>{2}));
    EXPECT_EQ(pakfiles::FindEntries(records, NamePattern("maps/*.bsp"), true).Found, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(pakfiles::FindEntries(records, NamePattern("maps"), false).Found, (std::vector<size_t>{4}));

    const auto limited = pakfiles::FindEntries(records, NamePattern("e1m"), false, 2);
    EXPECT_EQ(limited.Found, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(limited.Total, 3u);
}
