#include "models/filelistproxy.h"

#include "models/pakmodels.h"
#include "pakfiles.h"

#include <algorithm>
#include <cstring>

namespace {

QByteArray FoldAscii(QByteArray Bytes)
{
    for (char& c : Bytes)
        c = pakfiles::FoldAsciiLetter(c);
    return Bytes;
}

// Byte for byte as unsigned bytes, a prefix before the longer name.
int CompareBytes(const QByteArray& A, const QByteArray& B)
{
    const size_t n = static_cast<size_t>(std::min(A.size(), B.size()));
    if (const int c = n ? std::memcmp(A.constData(), B.constData(), n) : 0)
        return c;
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

} // namespace

FileListProxy::FileListProxy(QObject* Parent) : QSortFilterProxyModel(Parent)
{
    setDynamicSortFilter(false);
}

void FileListProxy::setSourceModel(QAbstractItemModel* Source)
{
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    ForgetRanks();
    files_ = qobject_cast<FileListModel*>(Source);
    // The ranks are forgotten before the model changes: the proxy may sort
    // again while it answers for the changed model.
    if (Source) {
        connect(Source, &QAbstractItemModel::modelAboutToBeReset, this, &FileListProxy::ForgetRanks);
        connect(Source, &QAbstractItemModel::layoutAboutToBeChanged, this, &FileListProxy::ForgetRanks);
        connect(Source, &QAbstractItemModel::rowsAboutToBeInserted, this, &FileListProxy::ForgetRanks);
        connect(Source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FileListProxy::ForgetRanks);
        connect(Source, &QAbstractItemModel::rowsAboutToBeMoved, this, &FileListProxy::ForgetRanks);
        connect(Source, &QAbstractItemModel::dataChanged, this, &FileListProxy::ForgetRanks);
    }
    QSortFilterProxyModel::setSourceModel(Source);
}

void FileListProxy::SortBy(int Column, Qt::SortOrder Order)
{
    const bool known = Column >= 0 && Column < kSortColumns;
    ForgetRanks();
    // Without a column the proxy keeps the model's order and cannot turn it
    // round: the reversed order is a sort of the first column by source row.
    reversed_ = !known && Order == Qt::DescendingOrder;
    if (reversed_)
        sort(0, Qt::DescendingOrder);
    else
        sort(known ? Column : -1, known ? Order : Qt::AscendingOrder);
    // The ranks are made again for the next sort; a model reset of a sorted
    // list (another folder) makes them anew too.
    rank_ = {};
    ForgetRanks();
}

void FileListProxy::SetFilter(const QByteArray& Text)
{
    if (Text == filterText_)
        return;
    filterText_ = Text;
    if (Text.isEmpty())
        filter_.reset();
    else
        filter_.emplace(std::string_view(Text.constData(), static_cast<size_t>(Text.size())));
    // One change of the layout, however many rows come and go: filtering
    // row by row would tell the views of every gap in a long list apart.
    // Rows that are no longer shown drop out of the selection with it.
    invalidate();
}

bool FileListProxy::filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const
{
    if (!filter_ || SourceParent.isValid())
        return true;
    return files_ ? files_->RowMatches(SourceRow, *filter_) : true;
}

void FileListProxy::RankRows() const
{
    struct Key {
        QByteArray text;  // name, full name or extension, ASCII folded
        qint64 number = 0;
        double ratio = 0;
        bool folder = false;
    };
    const QAbstractItemModel* m = sourceModel();
    const int rows = m ? m->rowCount() : 0;
    const int column = sortColumn();
    std::vector<Key> keys(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        Key& k = keys[static_cast<size_t>(r)];
        const QModelIndex item = m->index(r, 0);
        k.folder = item.data(IsFolderRole).toBool();
        switch (column) {
        case ByFullName:
            // A folder has no full name: folders go by their names.
            k.text = FoldAscii(k.folder ? item.data(RawNameRole).toByteArray()
                                        : m->index(r, ByFullName).data(RawNameRole).toByteArray());
            break;
        case BySize:
            k.number = item.data(FileLenRole).toLongLong();
            break;
        case ByPacked:
            k.ratio = item.data(PackedRatioRole).toDouble();
            break;
        case ByType:
            k.text = FoldAscii(item.data(ExtensionRole).toByteArray());
            break;
        default:
            k.text = FoldAscii(item.data(RawNameRole).toByteArray());
            break;
        }
    }
    // The order shown: folders first, then by the key in the order asked
    // for; rows with equal keys stay in the model's order either way.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    std::vector<int> order(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        order[static_cast<size_t>(r)] = r;
    std::stable_sort(order.begin(), order.end(), [&](int A, int B) {
        const Key& a = keys[static_cast<size_t>(A)];
        const Key& b = keys[static_cast<size_t>(B)];
        if (a.folder != b.folder)
            return a.folder;
        int c = 0;
        switch (column) {
        case BySize:
            c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
            break;
        case ByPacked:
            c = a.ratio < b.ratio ? -1 : a.ratio > b.ratio ? 1 : 0;
            break;
        default:
            c = CompareBytes(a.text, b.text);
            break;
        }
        return ascending ? c < 0 : c > 0;
    });
    rank_.assign(static_cast<size_t>(rows), 0);
    for (int i = 0; i < rows; ++i)
        rank_[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
    ranksColumn_ = column;
    ranksOrder_ = sortOrder();
}

bool FileListProxy::lessThan(const QModelIndex& Left, const QModelIndex& Right) const
{
    if (reversed_)
        return Left.row() < Right.row();
    if (ranksColumn_ != sortColumn() || ranksOrder_ != sortOrder())
        RankRows();
    const size_t l = static_cast<size_t>(Left.row()), r = static_cast<size_t>(Right.row());
    if (l >= rank_.size() || r >= rank_.size())
        return l < r;
    // A descending sort asks with the two turned round; the ranks are the
    // order shown already.
    return ranksOrder_ == Qt::AscendingOrder ? rank_[l] < rank_[r] : rank_[l] > rank_[r];
}
