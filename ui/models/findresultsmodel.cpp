/*
 * A table model of the entries that a name search found in the open pak. Search asks the session
 * for at most kShownResults matches and keeps their record indexes along with the total count.
 * Each row reads its entry from the pak directory only when asked, giving the name, the folder,
 * the size and the packed text. When the session's tree resets, the rows are dropped, and the last
 * search runs again if a pak is still open.
 */
#include "models/findresultsmodel.h"

#include "models/pakmodels.h"
#include "session/paksession.h"

FindResultsModel::FindResultsModel(PakSession& Session, QObject* Parent)
    : QAbstractTableModel(Parent), session_(Session)
{
    connect(&session_, &PakSession::TreeReset, this, &FindResultsModel::TreeReset);
}

void FindResultsModel::Search(const QByteArray& Pattern, bool Full)
{
    // The reset brackets every change to the rows, so that views never read a stale record index
    // halfway through.
    beginResetModel();
    pattern_ = Pattern;
    full_ = Full;
    searched_ = true;
    // Total may exceed the rows kept, because only the first kShownResults matches become rows.
    pakfiles::EntrySearch found = session_.FindEntries(Pattern, Full, kShownResults);
    rows_ = std::move(found.Found);
    total_ = found.Total;
    endResetModel();
    emit Searched();
}

void FindResultsModel::TreeReset(bool Open)
{
    // The records are about to change (or have): the rows point at them by
    // index, so they go first and come back from a new search.
    if (Open && searched_ && session_.IsOpen()) {
        // Search does its own reset and emits Searched, so returning here avoids a second reset.
        Search(pattern_, full_);
        return;
    }
    beginResetModel();
    rows_.clear();
    total_ = 0;
    endResetModel();
    emit Searched();
}

int64_t FindResultsModel::Record(int Row) const
{
    // A row becomes -1 when it is out of range, when the pak is closed, or when its record lies
    // past the directory's end.
    if (Row < 0 || static_cast<size_t>(Row) >= rows_.size() || !session_.IsOpen())
        return -1;
    const size_t record = rows_[static_cast<size_t>(Row)];
    return record < session_.Pak().PakDir().size() ? static_cast<int64_t>(record) : -1;
}

QByteArray FindResultsModel::FullName(int Row) const
{
    const int64_t record = Record(Row);
    if (record < 0)
        return {};
    const std::string_view name = pakfiles::EntryNameView(session_.Pak().PakDir()[static_cast<size_t>(record)]);
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

int FindResultsModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FindResultsModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 4;
}

QVariant FindResultsModel::data(const QModelIndex& Index, int Role) const
{
    const int64_t record = Index.isValid() ? Record(Index.row()) : -1;
    if (record < 0 || (Role != Qt::DisplayRole && Role != RawNameRole))
        return {};
    const pakfiles::PakEntry& e = session_.Pak().PakDir()[static_cast<size_t>(record)];
    const std::string_view full = pakfiles::EntryNameView(e);
    const std::string_view last = pakfiles::LastNameLevel(full);
    QByteArray text;
    switch (Index.column()) {
    case 0:
        text = QByteArray(last.data(), static_cast<qsizetype>(last.size()));
        break;
    case 1:
        // The folder as the tree shows its path: everything before the last level.
        text = QByteArray(full.data(), static_cast<qsizetype>(full.size() - last.size()));
        break;
    case 2:
        text = QByteArray::fromStdString(pakfiles::SizeText(e.FileLen));
        break;
    default:
        text = QByteArray::fromStdString(pakfiles::PackedText(e));
        break;
    }
    // RawNameRole keeps the raw bytes for sorting and commands; the display text goes through
    // DisplayName.
    return Role == RawNameRole ? QVariant(text) : QVariant(DisplayName(text));
}

QVariant FindResultsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    static const char* const titles[] = {"Name", "Folder", "Size", "Packed"};
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < 4)
        return QString(titles[Section]);
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}
