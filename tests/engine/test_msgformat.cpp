/*
 * Checks that FormatMessage fills %s and %d in order from its argument list, turns %% into one %,
 * and leaves a directive with no argument left, an unknown one or a trailing % as written.
 */
#include "msgformat.h"

#include <gtest/gtest.h>

using pakfiles::FormatMessage;

TEST(FormatMessage, FillsDirectivesAndNeverReadsArgumentsAsFormat)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {FormatMessage("Creating %s", {"/tmp/a.pak"}), "Creating /tmp/a.pak"},
        {FormatMessage("moving %d bytes from %d to %d", {10, 12, -3}), "moving 10 bytes from 12 to -3"},
        {FormatMessage("Loaded %s", {"/tmp/100%s%d.pak"}), "Loaded /tmp/100%s%d.pak"},
        {FormatMessage("100%% done"), "100% done"},
        {FormatMessage("Error: Empty dir"), "Error: Empty dir"},
        {FormatMessage("%s and %s", {"one"}), "one and %s"},
        {FormatMessage("odd %x end %", {1}), "odd %x end %"},
        {FormatMessage("%s", {std::string("a\0b", 3)}), std::string("a\0b", 3)},
    };
    // The argument cases show argument text is copied as it is, even when it holds % or an
    // embedded NUL.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}
