// The tree of pak folders, built from the flat record names.
#include "pakarchive_p.h"
#include "fileio.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace pakfiles {

std::string_view FirstPathPart(std::string_view Name)
{
    size_t slash = Name.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return {};
    return Name.substr(0, slash);
}

void PakArchive::ReserveTreeItems(size_t Count)
{
    if (treeHeld_ >= Count)
        return;
    const size_t size = std::max(Count - treeHeld_, size_t(1024));
    static_assert(std::is_trivially_destructible_v<TDirTreeItem> &&
                  alignof(TDirTreeItem) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    TreeBlock block{std::make_unique_for_overwrite<std::byte[]>(size * sizeof(TDirTreeItem)), size};
    AdviseLargeBlock(block.Bytes.get(), size * sizeof(TDirTreeItem));
    treeBlocks_.push_back(std::move(block));
    treeHeld_ += size;
}

// A rebuild reuses the items of the tree it replaces; a first build takes
// them a block at a time, and names view the records: no allocation per item.
TDirTreeItem* PakArchive::NewDirTreeItem()
{
    while (treeBlock_ < treeBlocks_.size() && treeBlockUsed_ == treeBlocks_[treeBlock_].Size) {
        ++treeBlock_;
        treeBlockUsed_ = 0;
    }
    if (treeBlock_ == treeBlocks_.size())
        ReserveTreeItems(treeHeld_ + treeHeld_ / 4 + 1);
    return new (treeBlocks_[treeBlock_].At(treeBlockUsed_++)) TDirTreeItem();
}

TDirTreeItem* PakArchive::AddNextItem(TDirTreeItem* Item, std::string_view Name)
{
    if (Item->NextItem)
        Log("Warning old NextItem overwritten");
    TDirTreeItem* item = NewDirTreeItem();
    item->Name = Name;
    Item->NextItem = item;
    return item;
}

TDirTreeItem* PakArchive::AddSubItem(TDirTreeItem* Item, std::string_view Name)
{
    if (Item->SubItems)
        Log("Warning old SubItems overwritten");
    TDirTreeItem* item = NewDirTreeItem();
    item->Name = Name;
    Item->SubItems = item;
    return item;
}

void PakArchive::BuildFlatTree()
{
    dirTree_.SubItems = nullptr;
    dirTree_.NextItem = nullptr;
    dirTree_.Name = "Root";
    if (pakDir_.empty())
        return;
    // An item per record, and room for a folder per eight records.
    ReserveTreeItems(pakDir_.size() + pakDir_.size() / 8);
    TDirTreeItem* last = AddSubItem(&dirTree_, EntryNameView(pakDir_[0]));
    last->Entry = &pakDir_[0];
    for (size_t i = 1; i < pakDir_.size(); ++i) {
        last = AddNextItem(last, EntryNameView(pakDir_[i]));
        last->Entry = &pakDir_[i];
    }
}

// One pass over the chain: the first item with a given first path part
// becomes the folder, in its own place; every item with that part, the first
// included, moves into it in chain order with the rest of its name. Items
// without a first part (no "/", or a leading "/") and finished folders stay
// where they are. That is the order a rescan after every folder would give,
// at the cost of one hash lookup per item.
void PakArchive::SplitDirTree(TDirTreeItem* Parent)
{
    struct Folder {
        TDirTreeItem* item;
        TDirTreeItem* lastChild;
    };
    // Keys view the folder item's own Name, which stays put from here on.
    std::unordered_map<std::string_view, Folder> folders;
    std::vector<TDirTreeItem*> made;

    TDirTreeItem* prev = nullptr;
    TDirTreeItem* item = Parent->SubItems;
    while (item) {
        TDirTreeItem* next = item->NextItem;
        std::string_view part = FirstPathPart(item->Name);
        if (part.empty()) {
            prev = item;
            item = next;
            continue;
        }
        auto it = folders.find(part);
        if (it == folders.end()) {
            // A new folder item takes this item's place; the item itself
            // becomes the folder's first child.
            TDirTreeItem* folder = NewDirTreeItem();
            folder->Name = part;
            folder->NextItem = next;
            if (prev)
                prev->NextItem = folder;
            else
                Parent->SubItems = folder;
            item->Name.remove_prefix(part.size() + 1);
            item->NextItem = nullptr;
            folder->SubItems = item;
            folders.emplace(std::string_view(folder->Name), Folder{folder, item});
            made.push_back(folder);
            prev = folder;
        } else {
            // Unlink and append to the folder's children.
            prev->NextItem = next;
            item->Name.remove_prefix(part.size() + 1);
            item->NextItem = nullptr;
            it->second.lastChild->NextItem = item;
            it->second.lastChild = item;
        }
        item = next;
    }
    folders.clear();
    for (TDirTreeItem* folder : made)
        SplitDirTree(folder);
}

void PakArchive::FreeDirTree(TDirTreeItem* Item)
{
    TreeChanging();
    Item->SubItems = nullptr;
    if (Item == &dirTree_) {
        treeBlock_ = 0;
        treeBlockUsed_ = 0;
    }
}

void PakArchive::RebuildTree()
{
    FreeDirTree(&dirTree_);
    dirTree_.NextItem = nullptr;
    dirTree_.Name = "Root";
    if (!pakDir_.empty()) {
        BuildFlatTree();
        SplitDirTree(&dirTree_);
    }
    treeShown_ = true;
    Services().TreeRebuilt();
}

} // namespace pakfiles
