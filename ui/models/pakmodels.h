// The item models of the two views, answering from the open pak's directory
// tree and records on demand: FolderModel for the folder tree, FileListModel
// for the items of one folder. They hold no texts of their own and are reset
// when the session reports that the tree was rebuilt or dropped.
//
// Both carry drags as a private MIME type holding the raw names, and take
// drops of those and of file URLs; a drop is only decoded and handed to the
// session, which decides what happens.
#pragma once

#include "platform/displayname.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

class ImageList;
class PakSession;
namespace pakfiles {
class NamePattern;
struct PakEntry;
struct TDirTreeItem;
}

// Data roles of both views' items.
enum ItemRoles {
    RawNameRole = Qt::UserRole + 1,  // QByteArray: the name's bytes
    ImageIndexRole,                  // int: picture index 0..13
    SelectedImageIndexRole,          // int: picture index while selected (tree nodes)
    // The file list's sort keys, asked on column 0; a folder item has none
    // but the first.
    IsFolderRole,                    // bool: the item is a folder
    FileLenRole,                     // qlonglong: the entry's FileLen in bytes
    PackedRatioRole,                 // double: the part saved by packing, 0 for a stored entry
    ExtensionRole,                   // QByteArray: the "Type" text (TypeText)
};

// The "Type" column of the file list: the name's extension as the engine
// finds it (pakfiles::NameExtension), without its ".".
QByteArray TypeText(const QByteArray& Name);

// Picture indexes 2 (closed) and 3 (open folder) mark a folder, in the tree
// and in the list; every other index a file.
inline bool IsFolderImage(int Index)
{
    return Index == 2 || Index == 3;
}


// The private drag format: raw pak names (a folder as its path ending in
// "/"), each closed by a NUL byte, which no stored name contains.
extern const char kPakNamesMimeType[];
// Present beside the names when they come from the folder tree, which the
// file list does not take.
extern const char kPakTreeNodeMimeType[];
// The process a drag of pak names comes from: names dragged from another
// Varnex belong to its pak, and only the files it offers count here.
extern const char kPakSourceMimeType[];
QByteArray EncodePakNames(const QList<QByteArray>& Names);
QList<QByteArray> DecodePakNames(const QByteArray& Data);

// Where a drop on a view ends, as the model under it sees it.
struct PakDropSpot {
    enum Kind {
        IntoFolder,  // pak names move into Folder, disk files are imported there
        Nowhere,     // pak names beside every item: nothing moves
        OnFileItem,  // pak names on a file item: refused, one line each
    };
    Kind kind = Nowhere;
    QByteArray folder;
};

namespace pakdrag {
const QStringList& MimeTypes();
// The drag of Names (null for none); FromTree marks it as a drag of tree
// nodes, which the file list does not take. Beside the private type it
// offers file URLs for other programs, whose files the session extracts
// only when a drop asks for them (see PakSession::ExtractForDrag).
QMimeData* Encode(PakSession& Session, const QList<QByteArray>& Names, bool FromTree);
// Pak names or file URLs, while a pak is open.
bool CanDecode(const PakSession& Session, const QMimeData* Data);
// Pak names of this program's own drag (a drag without its source is ours).
bool HasPakNames(const QMimeData* Data);
bool FromTree(const QMimeData* Data);
// Hands a drop to the session; true when it was taken.
bool Deliver(PakSession& Session, const QMimeData* Data, const PakDropSpot& Spot);
} // namespace pakdrag

// The drag and drop of both views in one place: a drag carries the items'
// raw pak names; a drop of pak names or disk files is decoded and handed to
// the session at the spot the model under it names. The models say only what
// their items carry and where a drop on them goes.
template <class Base> class PakDragDropModel : public Base {
public:
    PakDragDropModel(PakSession& Session, QObject* Parent) : Base(Parent), session_(Session) {}

    // Inside the window a drag moves; another program may copy the files.
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QStringList mimeTypes() const override { return pakdrag::MimeTypes(); }
    QMimeData* mimeData(const QModelIndexList& Indexes) const override
    {
        return pakdrag::Encode(session_, DragNames(Indexes), DragsTreeNodes());
    }
    bool canDropMimeData(const QMimeData* Data, Qt::DropAction, int, int, const QModelIndex& Parent) const override
    {
        return pakdrag::CanDecode(session_, Data) && CanDropOn(Data, Parent);
    }
    bool dropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column,
                      const QModelIndex& Parent) override
    {
        if (!canDropMimeData(Data, Action, Row, Column, Parent))
            return false;
        return pakdrag::Deliver(session_, Data, DropSpotOf(Data, Parent));
    }

protected:
    // The names a drag of these items carries, each once, in order.
    virtual QList<QByteArray> DragNames(const QModelIndexList& Indexes) const = 0;
    virtual bool DragsTreeNodes() const { return false; }
    // Whether a decodable drop may land on Parent (invalid: beside every item).
    virtual bool CanDropOn(const QMimeData* Data, const QModelIndex& Parent) const = 0;
    virtual PakDropSpot DropSpotOf(const QMimeData* Data, const QModelIndex& Parent) const = 0;

    PakSession& session_;
};

// The folder tree: one top-level node "/" for the pak's top level, below it
// one node per folder, in the tree's chain order. Children are looked up when
// a node is first asked for them.
class FolderModel : public PakDragDropModel<QAbstractItemModel> {
    Q_OBJECT
public:
    FolderModel(PakSession& Session, const ImageList& Small, QObject* Parent = nullptr);
    ~FolderModel() override;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    // The node "/" (invalid while no pak is shown).
    QModelIndex Root() const;
    // The pak path of a node: its folder names from the top down, each
    // followed by "/"; empty for "/" and for anything that is no folder node.
    QByteArray NodePakDir(const QModelIndex& Node) const;
    QByteArray NodeName(const QModelIndex& Node) const;
    // The child of Parent whose name is Name, byte for byte; invalid when
    // there is none.
    QModelIndex ChildNamed(const QModelIndex& Parent, const QByteArray& Name) const;
    // The node of a pak path as NodePakDir gives it ("" is "/"); invalid
    // when a folder on the way is missing.
    QModelIndex NodeOfPakDir(const QByteArray& Path) const;
    // The folder node that lists the pak's record Record, and the record
    // listed there: a later record of a name stored twice is listed as the
    // first one. An invalid node when no folder lists it.
    struct FolderOfEntry {
        QModelIndex node;
        qint64 record = -1;
    };
    FolderOfEntry FolderOfRecord(qint64 Record) const;

protected:
    QList<QByteArray> DragNames(const QModelIndexList& Indexes) const override;
    bool DragsTreeNodes() const override { return true; }
    bool CanDropOn(const QMimeData* Data, const QModelIndex& Parent) const override;
    PakDropSpot DropSpotOf(const QMimeData* Data, const QModelIndex& Parent) const override;

private:
    struct Node;
    void Reset(bool Shown);
    Node* NodeOf(const QModelIndex& Index) const;
    void LoadChildren(Node* N) const;

    QIcon folderIcon_, openFolderIcon_;
    std::unique_ptr<Node> root_;  // the node "/"; null while nothing is shown
};

// The items of one folder in chain order: caption, "Full name", "Size",
// "Packed", "Type". A file row keeps its record's index, so the texts are made when
// a view asks for them.
class FileListModel : public PakDragDropModel<QAbstractTableModel> {
    Q_OBJECT
public:
    FileListModel(PakSession& Session, const ImageList& Small, const ImageList& Large, QObject* Parent = nullptr);

    // Without the base's checks through rowCount and columnCount: a sort
    // asks for two indexes per comparison.
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    // Shows the items of the folder Path ("" for the top level); a path that
    // names no folder leaves the list empty.
    void SetFolder(const QByteArray& Path);
    // Shows nothing.
    void Clear();
    const QByteArray& Folder() const { return folder_; }

    QByteArray Caption(int Row) const;
    // Sub-item Column (1 = "Full name", 2 = "Size", 3 = "Packed", 4 = "Type"),
    // as bytes; empty for a folder item.
    QByteArray SubItem(int Row, int Column) const;
    int ImageIndex(int Row) const;
    bool IsFolder(int Row) const { return IsFolderImage(ImageIndex(Row)); }
    // Whether the row's name matches Pattern, or for a folder item the name
    // of anything below it.
    bool RowMatches(int Row, const pakfiles::NamePattern& Pattern) const;
    // The row of the file item of the record at index Record, or -1.
    int RowOfRecord(int64_t Record) const;
    // What a drag of this row carries: a file's full name, a folder's path.
    QByteArray PakName(int Row) const;
    // Up to Count rows whose captions have the most bytes, first row included:
    // the widest captions are among them.
    std::vector<int> LongestCaptionRows(int Count) const;

protected:
    QList<QByteArray> DragNames(const QModelIndexList& Indexes) const override;
    bool CanDropOn(const QMimeData* Data, const QModelIndex& Parent) const override;
    PakDropSpot DropSpotOf(const QMimeData* Data, const QModelIndex& Parent) const override;

private:
    // One walk of the folder's chain fills the rows: the items of a folder
    // in a big pak lie far apart in memory, and the caption's length kept
    // here spares the column fit a second walk over them.
    struct Row {
        const pakfiles::TDirTreeItem* item;
        int32_t record;         // index in the directory (fewer than 2^31 records fit one); -1 for a folder
        uint32_t captionBytes;  // the length of the item's name
    };
    const Row* RowAt(int R) const;
    // The row's record while it still fits the row's item, else null.
    const pakfiles::PakEntry* EntryAt(int R) const;
    QIcon PictureIcon(int Index) const;

    const ImageList& small_;
    const ImageList& large_;
    mutable std::vector<QIcon> icons_;  // both sizes of each picture, made once
    std::vector<Row> rows_;
    QByteArray folder_;
    bool listed_ = false;  // rows_ hold the items of folder_ in the tree shown
    // The rows of the folder shown before this one, while the tree stays.
    std::vector<Row> previousRows_;
    QByteArray previousFolder_;
    bool hasPrevious_ = false;
};
