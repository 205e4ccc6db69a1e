/*
 * Serves the folder tree and the file list of the open pak from its directory tree and records,
 * and turns their drags and drops into session calls. A drag is built by pakdrag::Encode from the
 * names a model's DragNames gives. A drop passes the base's canDropMimeData, then the model's
 * DropSpotOf, then pakdrag::Deliver, which hands pak names to MoveNames or DropNamesOff and local
 * file URLs to ImportPaths. FolderModel keeps Node objects pointing into the session's tree, made
 * lazily by LoadChildren; FileListModel keeps one Row per item of the folder shown, plus the rows
 * of the folder before it. Both drop every such pointer on the session's TreeReset signal, so no
 * Node or Row may outlive the tree it points into.
 */
#include "models/pakmodels.h"

#include "platform/imagelist.h"
#include "session/paksession.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>

// ---------------------------------------------------------------------------
// Shared pieces

const char kPakNamesMimeType[] = "application/x-varnex-pak-names";
const char kPakTreeNodeMimeType[] = "application/x-varnex-pak-tree-node";
const char kPakSourceMimeType[] = "application/x-varnex-pak-source";

// NameExtension's view starts at the dot, so one byte is skipped from its front; a name without an
// extension gives an empty view and so an empty text.
QByteArray TypeText(const QByteArray& Name)
{
    const std::string_view ext =
        pakfiles::NameExtension(std::string_view(Name.constData(), static_cast<size_t>(Name.size())));
    return ext.empty() ? QByteArray() : QByteArray(ext.data() + 1, static_cast<qsizetype>(ext.size() - 1));
}

// Every name, the last one too, is closed by a NUL: an empty list gives empty data, and {"a/",
// "b"} gives "a/" NUL "b" NUL, 5 bytes.
QByteArray EncodePakNames(const QList<QByteArray>& Names)
{
    QByteArray out;
    for (const QByteArray& n : Names) {
        out += n;
        out += '\0';
    }
    return out;
}

// Splits at each NUL, so two NULs in a row yield an empty name: "a" NUL "b" NUL gives {"a", "b"},
// while "a" NUL "b" gives only {"a"}.
QList<QByteArray> DecodePakNames(const QByteArray& Data)
{
    QList<QByteArray> names;
    qsizetype start = 0;
    for (qsizetype i = 0; i < Data.size(); ++i) {
        if (Data[i] == '\0') {
            names << Data.mid(start, i - start);
            start = i + 1;
        }
    }
    // Bytes after the last NUL are no complete name.
    return names;
}

namespace {

const pakfiles::TDirTreeItem& TreeRoot(const pakfiles::PakArchive& Pak)
{
    return Pak.DirTree();
}

const std::vector<pakfiles::PakEntry>& Records(const pakfiles::PakArchive& Pak)
{
    return Pak.PakDir();
}

QByteArray ItemName(const pakfiles::TDirTreeItem* Item)
{
    return QByteArray(Item->Name.data(), static_cast<qsizetype>(Item->Name.size()));
}

} // namespace

// ---------------------------------------------------------------------------
// Drags and drops of both views

const QStringList& pakdrag::MimeTypes()
{
    // Only the names type and the URL list are advertised to views; the tree and source markers
    // travel in the data without being listed here.
    static const QStringList types = {kPakNamesMimeType, "text/uri-list"};
    return types;
}

namespace {

// A drag of pak items. The window's own views read the private type and
// move; another program asks for the file URLs at the drop, and only then
// are the files extracted, once per drag. Our own window never asks for
// the URLs of a drag that carries pak names, so it never imports its own
// temporary copies.
class PakDragData : public QMimeData {
public:
    // The session is held through a QPointer, so a drop that comes after the session is destroyed
    // finds null and extracts nothing.
    PakDragData(PakSession& Session, QList<QByteArray> Names) : session_(&Session), names_(std::move(Names)) {}

    // The URL list is announced although no data is ever set for it, so another program sees it
    // and asks for it through retrieveData at the drop.
    QStringList formats() const override
    {
        QStringList f = QMimeData::formats();
        if (!f.contains("text/uri-list"))
            f << "text/uri-list";
        return f;
    }

protected:
    // Every other type is answered from the data set by Encode; only the URL list is made here, on
    // its first request.
    QVariant retrieveData(const QString& MimeType, QMetaType Type) const override
    {
        if (MimeType != "text/uri-list")
            return QMimeData::retrieveData(MimeType, Type);
        if (!extracted_ && session_) {
            // The flag records the attempt, so later requests of the same drag return the URLs
            // already made, and a drag whose extraction gave no paths is not extracted again.
            extracted_ = true;
            for (const QString& path : session_->ExtractForDrag(names_))
                urls_ << QUrl::fromLocalFile(path);
        }
        QVariantList list;
        for (const QUrl& url : urls_)
            list << url;
        return list;
    }

private:
    QPointer<PakSession> session_;
    QList<QByteArray> names_;
    // Mutable because retrieveData is const and must cache the extraction.
    mutable bool extracted_ = false;
    mutable QList<QUrl> urls_;
};

} // namespace

// The source stamp is this process's pid as decimal text, which HasPakNames compares; the tree
// marker carries an empty payload, as only its presence is tested.
QMimeData* pakdrag::Encode(PakSession& Session, const QList<QByteArray>& Names, bool FromTree)
{
    if (Names.isEmpty())
        return nullptr;
    auto* mime = new PakDragData(Session, Names);
    mime->setData(kPakNamesMimeType, EncodePakNames(Names));
    mime->setData(kPakSourceMimeType, QByteArray::number(QCoreApplication::applicationPid()));
    if (FromTree)
        mime->setData(kPakTreeNodeMimeType, QByteArray());
    return mime;
}

// Only the formats are looked at here, not the contents; which of them counts is decided later by
// Deliver and the model's drop spot.
bool pakdrag::CanDecode(const PakSession& Session, const QMimeData* Data)
{
    return Session.IsOpen() && Data && (HasPakNames(Data) || Data->hasUrls());
}

bool pakdrag::HasPakNames(const QMimeData* Data)
{
    if (!Data || !Data->hasFormat(kPakNamesMimeType))
        return false;
    // Names from another Varnex name entries of its own pak: that drag is
    // its files, as from a file manager.
    return !Data->hasFormat(kPakSourceMimeType)
           || Data->data(kPakSourceMimeType) == QByteArray::number(QCoreApplication::applicationPid());
}

bool pakdrag::FromTree(const QMimeData* Data)
{
    return HasPakNames(Data) && Data->hasFormat(kPakTreeNodeMimeType);
}

bool pakdrag::Deliver(PakSession& Session, const QMimeData* Data, const PakDropSpot& Spot)
{
    if (!Data || !Session.IsOpen())
        return false;
    // A drop of disk files alone decodes to no names here and is refused, since only pak names can
    // land outside a folder spot.
    if (Spot.kind != PakDropSpot::IntoFolder) {
        // Pak names dropped where they move nowhere.
        const QList<QByteArray> names = DecodePakNames(Data->data(kPakNamesMimeType));
        if (names.isEmpty())
            return false;
        Session.DropNamesOff(names, Spot.kind == PakDropSpot::OnFileItem ? PakSession::DropSpot::FileItem
                                                                         : PakSession::DropSpot::Nowhere);
        return true;
    }
    // Pak names are moved, disk files imported.
    if (HasPakNames(Data)) {
        const QList<QByteArray> names = DecodePakNames(Data->data(kPakNamesMimeType));
        // An empty name list counts as not taken, without calling the session.
        return !names.isEmpty() && Session.MoveNames(names, Spot.folder);
    }
    // Non-local URLs are skipped; when none is left the drop is refused.
    QStringList paths;
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return !paths.isEmpty() && Session.ImportPaths(paths, Spot.folder);
}

// ---------------------------------------------------------------------------
// FolderModel

struct FolderModel::Node {
    // Points into the session's tree, so a Node is valid only until the next TreeReset.
    const pakfiles::TDirTreeItem* item;  // for "/": the tree's root
    Node* parent;
    // The node's position among its parent's children, kept so parent() can build the parent's
    // index without searching its siblings.
    int row;
    // Set once LoadChildren has run, even when it found nothing, so a folder without subfolders is
    // not walked again.
    bool loaded = false;
    std::vector<std::unique_ptr<Node>> children;
};

FolderModel::FolderModel(PakSession& Session, const ImageList& Small, QObject* Parent)
    : PakDragDropModel(Session, Parent)
{
    const int size = Small.Size();
    // Every node shows the closed folder; a selected folder node the open one,
    // except "/", which keeps the closed folder.
    folderIcon_.addPixmap(Small.Icon(2).pixmap(size, size), QIcon::Normal);
    folderIcon_.addPixmap(Small.Icon(2).pixmap(size, size), QIcon::Selected);
    openFolderIcon_.addPixmap(Small.Icon(2).pixmap(size, size), QIcon::Normal);
    openFolderIcon_.addPixmap(Small.Icon(3).pixmap(size, size), QIcon::Selected);
    // The model starts with no root; it shows something only after the first TreeReset with Shown
    // true.
    connect(&session_, &PakSession::TreeReset, this, &FolderModel::Reset);
}

FolderModel::~FolderModel() = default;

// Runs inside begin/endResetModel so views drop every index, whose internal pointers name the
// nodes root_.reset() frees. With Shown false or no pak open, root_ stays null and the top level
// has no rows.
void FolderModel::Reset(bool Shown)
{
    beginResetModel();
    root_.reset();
    if (Shown && session_.IsOpen())
        root_.reset(new Node{&TreeRoot(session_.Pak()), nullptr, 0, false, {}});
    endResetModel();
}

FolderModel::Node* FolderModel::NodeOf(const QModelIndex& Index) const
{
    return Index.isValid() ? static_cast<Node*>(Index.internalPointer()) : nullptr;
}

// Const, yet fills the node through its pointer; only rowCount calls it. Only items with SubItems
// become nodes, so files never enter the tree, and each child's row is its position as appended.
void FolderModel::LoadChildren(Node* N) const
{
    if (N->loaded)
        return;
    N->loaded = true;
    // A pak without records has a bare root, whatever the tree says.
    if (!N->parent && Records(session_.Pak()).empty())
        return;
    for (const pakfiles::TDirTreeItem* i = N->item->SubItems; i; i = i->NextItem)
        if (i->SubItems)
            N->children.emplace_back(new Node{i, N, static_cast<int>(N->children.size()), false, {}});
}

QModelIndex FolderModel::index(int Row, int Column, const QModelIndex& Parent) const
{
    if (!hasIndex(Row, Column, Parent))
        return {};
    // The single top-level row 0 carries the root node itself.
    if (!Parent.isValid())
        return createIndex(Row, Column, root_.get());
    Node* p = NodeOf(Parent);
    // hasIndex has already asked rowCount of Parent, which loaded its children, so Row is in range
    // of the vector.
    return createIndex(Row, Column, p->children[static_cast<size_t>(Row)].get());
}

QModelIndex FolderModel::parent(const QModelIndex& Child) const
{
    Node* n = NodeOf(Child);
    // Invalid indexes and the root have no parent.
    if (!n || !n->parent)
        return {};
    return createIndex(n->parent->row, 0, n->parent);
}

int FolderModel::rowCount(const QModelIndex& Parent) const
{
    if (!Parent.isValid())
        return root_ ? 1 : 0;
    // Only column 0 has children; asking a node for its rows is what loads them.
    if (Parent.column() > 0)
        return 0;
    Node* n = NodeOf(Parent);
    LoadChildren(n);
    return static_cast<int>(n->children.size());
}

int FolderModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool FolderModel::hasChildren(const QModelIndex& Parent) const
{
    // Through rowCount, so asking whether a node can expand loads its children; a folder whose
    // items are all files shows no expander.
    return rowCount(Parent) > 0;
}

QVariant FolderModel::data(const QModelIndex& Index, int Role) const
{
    Node* n = NodeOf(Index);
    if (!n)
        return {};
    // The root is shown and named "/" and keeps the closed folder icon when selected; every other
    // node switches to the open one.
    const bool top = !n->parent;
    switch (Role) {
    case Qt::DisplayRole:
        return top ? QString("/") : DisplayName(ItemName(n->item));
    case Qt::DecorationRole:
        return top ? folderIcon_ : openFolderIcon_;
    case RawNameRole:
        return top ? QByteArray("/") : ItemName(n->item);
    case ImageIndexRole:
        return 2;
    case SelectedImageIndexRole:
        return top ? 2 : 3;
    default:
        return {};
    }
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QModelIndex FolderModel::Root() const
{
    // hasIndex fails while root_ is null, so this yields an invalid index when nothing is shown.
    return index(0, 0);
}

QByteArray FolderModel::NodeName(const QModelIndex& Node) const
{
    return data(Node, RawNameRole).toByteArray();
}

QByteArray FolderModel::NodePakDir(const QModelIndex& Node) const
{
    // The image check makes any index whose picture is not a folder give an empty path.
    if (!Node.isValid() || !IsFolderImage(data(Node, ImageIndexRole).toInt()))
        return {};
    QByteArray path;
    // Builds the path from the node upward, putting each name with its "/" in front: node c under
    // b under a under "/" gives "c/", "b/c/", then "a/b/c/"; the root adds nothing.
    for (const FolderModel::Node* n = NodeOf(Node); n && n->parent; n = n->parent)
        path = ItemName(n->item) + "/" + path;
    return path;
}

QModelIndex FolderModel::ChildNamed(const QModelIndex& Parent, const QByteArray& Name) const
{
    // A linear scan that loads Parent's children through rowCount; the first child with the name
    // wins.
    for (int i = 0; i < rowCount(Parent); ++i) {
        const QModelIndex child = index(i, 0, Parent);
        if (NodeName(child) == Name)
            return child;
    }
    return {};
}

QModelIndex FolderModel::NodeOfPakDir(const QByteArray& Path) const
{
    QModelIndex node = Root();
    qsizetype from = 0;
    // One segment per step from the root; a trailing "/" ends the walk because from then equals
    // the size. For "a/b/": slash 1 finds child "a", from 2; slash 3 finds "b", from 4 equals the
    // size, so it stops.
    while (node.isValid() && from < Path.size()) {
        qsizetype slash = Path.indexOf('/', from);
        if (slash < 0)
            slash = Path.size();
        node = ChildNamed(node, Path.mid(from, slash - from));
        from = slash + 1;
    }
    return node;
}

namespace {

// The pak path of the folder whose tree item shows Entry, as NodePakDir
// gives it.
bool TreePathTo(const pakfiles::TDirTreeItem* First, const pakfiles::PakEntry* Entry, QByteArray& Path)
{
    // Depth first along the chain: a folder's name and "/" are appended before its items are
    // searched and cut off again when Entry is not below it, so on true Path holds exactly the
    // folders above the item. Only items without an Entry that have SubItems are entered.
    for (const pakfiles::TDirTreeItem* i = First; i; i = i->NextItem) {
        if (i->Entry == Entry)
            return true;
        if (!i->Entry && i->SubItems) {
            const qsizetype size = Path.size();
            Path += QByteArray(i->Name.data(), static_cast<qsizetype>(i->Name.size())) + "/";
            if (TreePathTo(i->SubItems, Entry, Path))
                return true;
            Path.truncate(size);
        }
    }
    return false;
}

} // namespace

FolderModel::FolderOfEntry FolderModel::FolderOfRecord(qint64 Record) const
{
    // No pak, no root node or a Record out of range all give an invalid node.
    if (!session_.IsOpen() || !Root().isValid())
        return {};
    pakfiles::PakArchive& pak = session_.Pak();
    if (Record < 0 || static_cast<size_t>(Record) >= pak.PakDir().size())
        return {};
    const pakfiles::PakEntry* entry = &pak.PakDir()[static_cast<size_t>(Record)];
    QByteArray path;
    // When no tree item points at this record, the record that FindEntryIndex returns for the same
    // name is looked for instead, and its folder is used.
    if (!TreePathTo(pak.DirTree().SubItems, entry, path)) {
        const int64_t first = pak.FindEntryIndex(pakfiles::EntryNameView(*entry));
        if (first < 0)
            return {};
        entry = &pak.PakDir()[static_cast<size_t>(first)];
        path.clear();
        if (!TreePathTo(pak.DirTree().SubItems, entry, path))
            return {};
    }
    const QModelIndex node = NodeOfPakDir(path);
    if (!node.isValid())
        return {};
    // The record index is the found entry's distance from the start of PakDir, so it names the
    // record actually located, which may differ from Record.
    return {node, entry - pak.PakDir().data()};
}

QList<QByteArray> FolderModel::DragNames(const QModelIndexList& Indexes) const
{
    QList<QByteArray> names;
    for (const QModelIndex& i : Indexes) {
        // The top level goes as its empty path: the session refuses to move it.
        const QByteArray path = NodePakDir(i);
        // NodeOf skips invalid indexes; contains keeps each path once, in selection order.
        if (NodeOf(i) && !names.contains(path))
            names << path;
    }
    return names;
}

bool FolderModel::CanDropOn(const QMimeData* Data, const QModelIndex& Parent) const
{
    // Items of the list dropped beside the nodes move nothing, but the
    // directory is written as after any drop of theirs.
    return Parent.isValid() || (pakdrag::HasPakNames(Data) && !pakdrag::FromTree(Data));
}

PakDropSpot FolderModel::DropSpotOf(const QMimeData*, const QModelIndex& Parent) const
{
    // Beside the nodes is Nowhere, which Deliver passes to DropNamesOff; on a node, its path, ""
    // for "/".
    if (!Parent.isValid())
        return {PakDropSpot::Nowhere, {}};
    return {PakDropSpot::IntoFolder, NodePakDir(Parent)};
}

// ---------------------------------------------------------------------------
// FileListModel

FileListModel::FileListModel(PakSession& Session, const ImageList& Small, const ImageList& Large, QObject* Parent)
    : PakDragDropModel(Session, Parent), small_(Small), large_(Large)
{
    // The rows point into the tree: they go with it.
    connect(&session_, &PakSession::TreeReset, this, &FileListModel::Clear);
}

// shrink_to_fit and the swap with an empty vector free the memory too, since both sets of rows
// point into the old tree.
void FileListModel::Clear()
{
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    folder_.clear();
    listed_ = false;
    std::vector<Row>().swap(previousRows_);
    previousFolder_.clear();
    hasPrevious_ = false;
    endResetModel();
}

void FileListModel::SetFolder(const QByteArray& Path)
{
    beginResetModel();
    // Going back to the folder shown before (into a subfolder and back)
    // takes its rows again instead of walking its chain once more: in a big
    // pak the items of one folder lie far apart in memory. Both sets of rows
    // go with the tree (Clear).
    if (hasPrevious_ && Path == previousFolder_ && !(listed_ && Path == folder_)) {
        rows_.swap(previousRows_);
        folder_.swap(previousFolder_);
        // The outgoing rows are kept as previous only when they were a real listing.
        hasPrevious_ = listed_;
        listed_ = true;
        endResetModel();
        return;
    }
    // Setting the folder shown again relists it in place and keeps the older previous rows.
    if (listed_ && Path != folder_) {
        previousRows_.swap(rows_);
        previousFolder_ = folder_;
        hasPrevious_ = true;
    }
    rows_.clear();
    folder_ = Path;
    // Without an open pak the list stays empty and listed_ false, so these rows are never kept as
    // previous.
    listed_ = session_.IsOpen();
    if (listed_) {
        pakfiles::PakArchive& pak = session_.Pak();
        const pakfiles::PakEntry* base = Records(pak).data();
        const pakfiles::TDirTreeItem* first = pak.FindDirItems(Path.toStdString(), TreeRoot(pak).SubItems);
        // The record is the item's distance from the first record, -1 for an item without Entry,
        // which makes it a folder row.
        for (const pakfiles::TDirTreeItem* i = first; i; i = i->NextItem)
            rows_.push_back({i, i->Entry ? static_cast<int32_t>(i->Entry - base) : -1,
                             static_cast<uint32_t>(i->Name.size())});
    }
    endResetModel();
}

QModelIndex FileListModel::index(int Row, int Column, const QModelIndex& Parent) const
{
    // Five fixed columns and no internal pointer: rows are addressed by their number alone.
    if (Parent.isValid() || Row < 0 || Column < 0 || static_cast<size_t>(Row) >= rows_.size() || Column >= 5)
        return {};
    return createIndex(Row, Column);
}

int FileListModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 5;
}

const FileListModel::Row* FileListModel::RowAt(int R) const
{
    // Every accessor goes through this, so a row out of range gives empty results instead of
    // reading past the vector.
    return R >= 0 && static_cast<size_t>(R) < rows_.size() ? &rows_[static_cast<size_t>(R)] : nullptr;
}

QByteArray FileListModel::Caption(int R) const
{
    const Row* row = RowAt(R);
    return row ? ItemName(row->item) : QByteArray();
}

int FileListModel::ImageIndex(int R) const
{
    const Row* row = RowAt(R);
    if (!row)
        return 0;
    // A folder shows picture 2, a file the picture the engine picks for its name; no row gives 0.
    return row->record < 0 ? 2 : pakfiles::IconIndexForName(row->item->Name);
}

const pakfiles::PakEntry* FileListModel::EntryAt(int R) const
{
    const Row* row = RowAt(R);
    if (!row || row->record < 0)
        return nullptr;
    // While a command changes the directory the rows may be behind it until
    // the tree is rebuilt: a record that no longer fits shows nothing.
    const std::vector<pakfiles::PakEntry>& records = Records(session_.Pak());
    if (static_cast<size_t>(row->record) >= records.size())
        return nullptr;
    const pakfiles::PakEntry& e = records[static_cast<size_t>(row->record)];
    // The record's full name must end with the item's name: item "x.wav" fits record "snd/x.wav",
    // while an index shifted onto another name gives null.
    return pakfiles::EntryNameView(e).ends_with(row->item->Name) ? &e : nullptr;
}

QByteArray FileListModel::SubItem(int R, int Column) const
{
    // Columns outside 1..4 and folder rows give empty; column 4 comes from the caption, not from
    // the record.
    const pakfiles::PakEntry* e = Column >= 1 && Column <= 4 ? EntryAt(R) : nullptr;
    if (!e)
        return {};
    switch (Column) {
    case 1: {
        const std::string_view full = pakfiles::EntryNameView(*e);
        return QByteArray(full.data(), static_cast<qsizetype>(full.size()));
    }
    case 2:
        return QByteArray::fromStdString(pakfiles::SizeText(e->FileLen));
    case 3:
        return QByteArray::fromStdString(pakfiles::PackedText(*e));
    default:
        return TypeText(Caption(R));
    }
}

namespace {

bool AnyBelowMatches(const pakfiles::TDirTreeItem* First, const pakfiles::NamePattern& Pattern)
{
    // Depth first over the chain and the items below every item without an Entry, stopping at the
    // first match.
    for (const pakfiles::TDirTreeItem* i = First; i; i = i->NextItem)
        if (Pattern.Matches(i->Name) || (!i->Entry && AnyBelowMatches(i->SubItems, Pattern)))
            return true;
    return false;
}

} // namespace

bool FileListModel::RowMatches(int R, const pakfiles::NamePattern& Pattern) const
{
    const Row* row = RowAt(R);
    if (!row)
        return false;
    if (Pattern.Matches(row->item->Name))
        return true;
    // A file matches only by its own name; a folder also by anything below it.
    return row->record < 0 && AnyBelowMatches(row->item->SubItems, Pattern);
}

int FileListModel::RowOfRecord(int64_t Record) const
{
    // Linear over the rows; the first row with that record wins.
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].record == Record)
            return static_cast<int>(r);
    return -1;
}

QByteArray FileListModel::PakName(int R) const
{
    const Row* row = RowAt(R);
    if (!row)
        return {};
    // A folder's path is the folder shown, its name and "/": folder_ "a/" and item "b" give
    // "a/b/". A file's is its record's full name, empty when EntryAt no longer fits.
    return row->record < 0 ? folder_ + ItemName(row->item) + "/" : SubItem(R, 1);
}

std::vector<int> FileListModel::LongestCaptionRows(int Count) const
{
    std::vector<std::pair<size_t, int>> byLength;
    byLength.reserve(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r)
        byLength.emplace_back(rows_[r].captionBytes, static_cast<int>(r));
    const size_t keep = std::min(byLength.size(), static_cast<size_t>(std::max(Count, 0)));
    // nth_element moves the keep largest byte counts to the front in no set order. Lengths {3, 9,
    // 1, 7} with Count 2 keep rows 1 and 3, so the result is 0 followed by those two.
    std::nth_element(byLength.begin(), byLength.begin() + static_cast<std::ptrdiff_t>(keep), byLength.end(),
                     [](const auto& A, const auto& B) { return A.first > B.first; });
    std::vector<int> rows;
    if (!rows_.empty())
        rows.push_back(0);
    // Row 0 was already added in front, so it is not added a second time.
    for (size_t i = 0; i < keep; ++i)
        if (byLength[i].second != 0)
            rows.push_back(byLength[i].second);
    return rows;
}

QIcon FileListModel::PictureIcon(int Index) const
{
    // An index outside the small list gives a null icon.
    if (Index < 0 || Index >= small_.Count())
        return {};
    // Icons are built in order up to Index and cached, so asking for index 5 first also builds 0
    // to 4; a picture a list lacks is left out of the icon.
    while (icons_.size() <= static_cast<size_t>(Index)) {
        // One icon with both sizes: the views pick the one their style asks for.
        const int i = static_cast<int>(icons_.size());
        QIcon icon;
        for (const ImageList* list : {&small_, &large_}) {
            QIcon pic = list->Icon(i);
            if (!pic.isNull())
                icon.addPixmap(pic.pixmap(QSize(list->Size(), list->Size())));
        }
        icons_.push_back(icon);
    }
    return icons_[static_cast<size_t>(Index)];
}

QVariant FileListModel::data(const QModelIndex& Index, int Role) const
{
    const Row* row = Index.isValid() ? RowAt(Index.row()) : nullptr;
    if (!row)
        return {};
    const int column = Index.column();
    // Column 0 answers every role, including the sort keys; the other columns give only display or
    // raw text.
    if (column == 0) {
        switch (Role) {
        case Qt::DisplayRole:
            return DisplayName(ItemName(row->item));
        case Qt::DecorationRole:
            return PictureIcon(ImageIndex(Index.row()));
        case RawNameRole:
            return ItemName(row->item);
        case ImageIndexRole:
            return ImageIndex(Index.row());
        case IsFolderRole:
            return row->record < 0;
        case FileLenRole:
        case PackedRatioRole: {
            const pakfiles::PakEntry* e = EntryAt(Index.row());
            if (!e)
                return {};
            if (Role == FileLenRole)
                return qlonglong(e->FileLen);
            // The value the "Packed" column rounds: what packing saved of FileLen.
            if (e->Compressed == 0 || e->FileLen == 0)
                return 0.0;
            // FileLen 1000 and PackedLen 250 give 0.75.
            return 1.0 - double(e->PackedLen) / double(e->FileLen);
        }
        case ExtensionRole:
            return row->record < 0 ? QByteArray() : TypeText(ItemName(row->item));
        default:
            return {};
        }
    }
    // Folder rows have no sub-item texts.
    if (row->record < 0 || (Role != Qt::DisplayRole && Role != RawNameRole))
        return {};
    const QByteArray text = SubItem(Index.row(), column);
    return Role == RawNameRole ? QVariant(text) : QVariant(DisplayName(text));
}

QVariant FileListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    static const char* const titles[] = {"Files", "Full name", "Size", "Packed", "Type"};
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < 5)
        return QString(titles[Section]);
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid())
        return Qt::ItemIsDropEnabled;
    // A file item takes drops too: disk files go to the folder shown, and
    // pak names are refused there with a line each.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QList<QByteArray> FileListModel::DragNames(const QModelIndexList& Indexes) const
{
    std::vector<int> rows;
    // A selection can give one index per cell, so the same row may come several times; sorting and
    // unique keep each row once, in row order.
    for (const QModelIndex& i : Indexes)
        if (i.isValid())
            rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QByteArray> names;
    for (int r : rows) {
        const QByteArray name = PakName(r);
        // Names that come back empty, such as a file whose record no longer fits, are left out.
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

bool FileListModel::CanDropOn(const QMimeData* Data, const QModelIndex&) const
{
    // A folder of the tree does not go onto the list.
    return !pakdrag::FromTree(Data);
}

PakDropSpot FileListModel::DropSpotOf(const QMimeData* Data, const QModelIndex& Parent) const
{
    // Pak names on a file item are OnFileItem and beside every item Nowhere; disk files always go
    // into a folder: a folder item's path, folder_ "a/" with item "b" giving "a/b/", or else the
    // folder shown.
    const bool onFolder = Parent.isValid() && IsFolder(Parent.row());
    if (pakdrag::HasPakNames(Data) && !onFolder)
        return {Parent.isValid() ? PakDropSpot::OnFileItem : PakDropSpot::Nowhere, {}};
    // On a folder item: into that folder; anywhere else: into the folder shown.
    return {PakDropSpot::IntoFolder, onFolder ? folder_ + Caption(Parent.row()) + "/" : folder_};
}
