#include "models/filelistproxy.h"

#include "models/pakmodels.h"

#include <cstring>

namespace {

QByteArray FoldAscii(QByteArray Bytes)
{
    // Only A-Z: every other byte, UTF-8 sequences included, stays as it is.
    char* p = Bytes.data();
    for (qsizetype i = 0, n = Bytes.size(); i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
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
    ForgetKeys();
    // The keys are forgotten before the model changes: the proxy may sort
    // again while it answers for the changed model.
    if (Source) {
        connect(Source, &QAbstractItemModel::modelAboutToBeReset, this, &FileListProxy::ForgetKeys);
        connect(Source, &QAbstractItemModel::layoutAboutToBeChanged, this, &FileListProxy::ForgetKeys);
        connect(Source, &QAbstractItemModel::rowsAboutToBeInserted, this, &FileListProxy::ForgetKeys);
        connect(Source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FileListProxy::ForgetKeys);
        connect(Source, &QAbstractItemModel::rowsAboutToBeMoved, this, &FileListProxy::ForgetKeys);
        connect(Source, &QAbstractItemModel::dataChanged, this, &FileListProxy::ForgetKeys);
    }
    QSortFilterProxyModel::setSourceModel(Source);
}

void FileListProxy::SortBy(int Column, Qt::SortOrder Order)
{
    const bool known = Column >= 0 && Column < kSortColumns;
    ForgetKeys();
    // Column -1 in descending order would reverse the model's order.
    sort(known ? Column : -1, known ? Order : Qt::AscendingOrder);
}

const FileListProxy::Key& FileListProxy::KeyOf(int SourceRow) const
{
    const QAbstractItemModel* m = sourceModel();
    const int rows = m->rowCount();
    if (keysColumn_ != sortColumn() || keys_.size() != static_cast<size_t>(rows)) {
        const int column = sortColumn();
        keys_.assign(static_cast<size_t>(rows), Key());
        for (int r = 0; r < rows; ++r) {
            Key& k = keys_[static_cast<size_t>(r)];
            const QModelIndex item = m->index(r, 0);
            k.folder = IsFolderImage(item.data(ImageIndexRole).toInt());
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
        keysColumn_ = column;
    }
    static const Key none;
    return SourceRow >= 0 && SourceRow < rows ? keys_[static_cast<size_t>(SourceRow)] : none;
}

bool FileListProxy::lessThan(const QModelIndex& Left, const QModelIndex& Right) const
{
    const Key& l = KeyOf(Left.row());
    const Key& r = KeyOf(Right.row());
    // A descending sort asks with the two turned round: what must hold in
    // either order (folders first, equal keys in the model's order) is
    // answered turned round too.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    if (l.folder != r.folder)
        return ascending ? l.folder : r.folder;
    int c = 0;
    switch (sortColumn()) {
    case BySize:
        c = l.number < r.number ? -1 : l.number > r.number ? 1 : 0;
        break;
    case ByPacked:
        c = l.ratio < r.ratio ? -1 : l.ratio > r.ratio ? 1 : 0;
        break;
    default:
        c = CompareBytes(l.text, r.text);
        break;
    }
    // The rows are sorted from the order shown, which may be an earlier sort.
    if (c == 0)
        return ascending ? Left.row() < Right.row() : Left.row() > Right.row();
    return c < 0;
}
