// The proxy between the file list's model and its four view styles: sorting
// and filtering happen here, never in the model. With no sort chosen (sort
// column -1, the start) the rows keep the model's order exactly, which is the
// directory's chain order; the proxy does not re-sort on its own while the
// model changes.
//
// A sort column is one of the model's columns; each sorts by a key the model
// gives through its roles, never by the text shown. Folders stay before files
// in either order; names and extensions compare byte for byte with only the
// ASCII letters folded; items with equal keys keep the model's order.
#pragma once

#include <QByteArray>
#include <QSortFilterProxyModel>

#include <vector>

class FileListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The sort columns, which are the file list model's columns.
    enum SortColumn { ByName = 0, ByFullName = 1, BySize = 2, ByPacked = 3, ByType = 4, kSortColumns = 5 };

    explicit FileListProxy(QObject* Parent = nullptr);
    void setSourceModel(QAbstractItemModel* Source) override;

    // Sorts by Column (a SortColumn) in Order; -1 puts the model's order back.
    void SortBy(int Column, Qt::SortOrder Order = Qt::AscendingOrder);

    // A row of the proxy as a row of the model, and back; -1 for none.
    int SourceRow(int Row) const { return mapToSource(index(Row, 0)).row(); }
    int ProxyRow(int SourceRow) const { return mapFromSource(sourceModel()->index(SourceRow, 0)).row(); }

protected:
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;

private:
    // One source row's key for the sort column, read once per sort: a sort
    // of n rows compares n log n times.
    struct Key {
        QByteArray text;  // name, full name or extension, ASCII folded
        qint64 number = 0;
        double ratio = 0;
        bool folder = false;
    };
    const Key& KeyOf(int SourceRow) const;
    void ForgetKeys() { keysColumn_ = -1; }

    mutable std::vector<Key> keys_;
    mutable int keysColumn_ = -1;  // the column keys_ were read for; -1: none
};
