// What an addition, a delete or a rename did.
#include "pakarchive_p.h"

namespace pakfiles {

// Gives each reason the phrase that follows "skipped because" in reports. A value no case names
// falls through to the empty string at the end.
const char* SkipReasonText(SkipReason Why)
{
    switch (Why) {
    case SkipReason::TooLong: return "the name is too long";
    case SkipReason::Exists: return "the new name exists already";
    case SkipReason::Hidden: return "it is hidden";
    case SkipReason::BadName: return "the name breaks the rules for names";
    case SkipReason::Missing: return "it is not there";
    case SkipReason::PakItself: return "it is the pak file itself";
    case SkipReason::NotRegular: return "it is not a regular file";
    case SkipReason::LinkedFolder: return "it is a symbolic link to a folder";
    case SkipReason::Unreadable: return "the folder cannot be listed";
    // 2147483647 is the largest value of the signed 32-bit offsets and lengths that EncodeEntry
    // writes into a record.
    case SkipReason::TooBig: return "the pak file would grow beyond 2147483647 bytes";
    case SkipReason::MoveFailed: return "moving the data behind it failed";
    case SkipReason::RootFolder: return "the root folder has no name to store it under";
    }
    return "";
}

// Merges another result into this one: the counts are summed, and Other's skipped items are moved
// onto the end of this list in their order.
void OpResult::Add(OpResult&& Other)
{
    Done += Other.Done;
    Declined += Other.Declined;
    // After the move, Other.Skipped still holds its items, but they are moved-from.
    for (SkippedItem& s : Other.Skipped)
        Skipped.push_back(std::move(s));
}

} // namespace pakfiles
