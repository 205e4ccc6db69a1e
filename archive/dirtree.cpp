// The tree of pak folders, built from the flat record names.
#include "pakfiles.h"

#include <new>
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

namespace {

// The items of trees released in this thread, kept for the next build: the
// tree is built again after every change, and with them a rebuild makes no
// allocation per item, and a name mostly fits the buffer its item had.
// A tree released after the thread's cache went (at the thread's end)
// frees its items at once.
thread_local bool cacheGone = false;
struct ItemCache {
    std::vector<TDirTreeItem*> items;
    ~ItemCache()
    {
        cacheGone = true;
        for (TDirTreeItem* item : items)
            delete item;
    }
};
thread_local ItemCache cache;
// Enough for the biggest trees; what lies beyond goes back to the system.
constexpr size_t kMaxCachedItems = size_t(1) << 20;

} // namespace

TDirTreeItem* NewDirTreeItem()
{
    if (cacheGone || cache.items.empty())
        return new TDirTreeItem();
    TDirTreeItem* item = cache.items.back();
    cache.items.pop_back();
    item->SubItems = nullptr;
    item->NextItem = nullptr;
    item->Name.clear();
    item->Entry = nullptr;
    return item;
}

void DisposeDirTreeItem(TDirTreeItem* Item)
{
    if (!cacheGone && cache.items.size() < kMaxCachedItems) {
        try {
            cache.items.push_back(Item);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    delete Item;
}

TDirTreeItem* PakArchive::AddNextItem(TDirTreeItem* Item, std::string_view Name)
{
    if (Item->NextItem)
        Log("Warning old NextItem overwritten");
    TDirTreeItem* item = NewDirTreeItem();
    item->Name.assign(Name);
    Item->NextItem = item;
    return item;
}

TDirTreeItem* PakArchive::AddSubItem(TDirTreeItem* Item, std::string_view Name)
{
    if (Item->SubItems)
        Log("Warning old SubItems overwritten");
    TDirTreeItem* item = NewDirTreeItem();
    item->Name.assign(Name);
    Item->SubItems = item;
    return item;
}

void PakArchive::BuildFlatTree()
{
    DirTree.SubItems = nullptr;
    DirTree.NextItem = nullptr;
    DirTree.Name = "Root";
    if (PakDir.empty())
        return;
    TDirTreeItem* last = AddSubItem(&DirTree, EntryNameView(PakDir[0]));
    last->Entry = &PakDir[0];
    for (size_t i = 1; i < PakDir.size(); ++i) {
        last = AddNextItem(last, EntryNameView(PakDir[i]));
        last->Entry = &PakDir[i];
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
            folder->Name.assign(part);
            folder->NextItem = next;
            if (prev)
                prev->NextItem = folder;
            else
                Parent->SubItems = folder;
            item->Name.erase(0, part.size() + 1);
            item->NextItem = nullptr;
            folder->SubItems = item;
            folders.emplace(std::string_view(folder->Name), Folder{folder, item});
            made.push_back(folder);
            prev = folder;
        } else {
            // Unlink and append to the folder's children.
            prev->NextItem = next;
            item->Name.erase(0, part.size() + 1);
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

// Siblings are released in a loop, so only the folder depth recurses.
void PakArchive::FreeDirTree(TDirTreeItem* Item)
{
    TDirTreeItem* child = Item->SubItems;
    Item->SubItems = nullptr;
    while (child) {
        if (child->SubItems)
            FreeDirTree(child);
        TDirTreeItem* next = child->NextItem;
        DisposeDirTreeItem(child);
        child = next;
    }
}

void PakArchive::RebuildTree()
{
    FreeDirTree(&DirTree);
    DirTree.NextItem = nullptr;
    DirTree.Name = "Root";
    if (!PakDir.empty()) {
        BuildFlatTree();
        SplitDirTree(&DirTree);
    }
    Services().TreeRebuilt();
}

} // namespace pakfiles
