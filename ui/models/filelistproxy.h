// The proxy between the file list's model and its four view styles: sorting
// and filtering happen here, never in the model. With no sort chosen (sort
// column -1, the start) the rows keep the model's order exactly, which is the
// directory's chain order, or its exact reverse in descending order; the
// proxy does not re-sort on its own while the model changes.
//
// A sort column is one of the model's columns; each sorts by a key the model
// gives through its roles, never by the text shown. Folders stay before files
// in either order; names and extensions compare byte for byte with only the
// ASCII letters folded; items with equal keys keep the model's order.
//
// The filter shows only the items whose names match a name pattern (the
// engine's NamePattern: plain text anywhere, or "*" and "?"), and a folder
// item also when the name of anything below it matches. The commands take
// the rows of the proxy, so they act on the items shown only.
#pragma once

#include "pakfiles.h"

#include <QByteArray>
#include <QSortFilterProxyModel>

#include <optional>
#include <vector>

class FileListModel;

class FileListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The sort columns, which are the file list model's columns.
    enum SortColumn { ByName = 0, ByFullName = 1, BySize = 2, ByPacked = 3, ByType = 4, kSortColumns = 5 };

    explicit FileListProxy(QObject* Parent = nullptr);
    void setSourceModel(QAbstractItemModel* Source) override;

    // Sorts by Column (a SortColumn) in Order; -1 puts the model's order
    // back, reversed in descending order.
    void SortBy(int Column, Qt::SortOrder Order = Qt::AscendingOrder);
    // The order in force: the column sorted by, or -1 for the model's order,
    // and which way round.
    int Column() const { return reversed_ ? -1 : sortColumn(); }
    Qt::SortOrder Order() const { return sortOrder(); }

    // Shows only the items that match Text (bytes, as names are); the empty
    // text shows every item. A row the filter hides leaves the selection.
    void SetFilter(const QByteArray& Text);
    const QByteArray& FilterText() const { return filterText_; }
    bool Filtering() const { return filter_.has_value(); }

    // A row of the proxy as a row of the model, and back; -1 for none.
    int SourceRow(int Row) const { return mapToSource(index(Row, 0)).row(); }
    int ProxyRow(int SourceRow) const { return mapFromSource(sourceModel()->index(SourceRow, 0)).row(); }

protected:
    bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;

private:
    // Where each source row goes in the order asked for, worked out once
    // per sort from keys read once per row: Qt's sort then compares two
    // numbers, n log n times.
    void RankRows() const;
    void ForgetRanks() { ranksColumn_ = -1; }

    FileListModel* files_ = nullptr;
    bool reversed_ = false;  // the model's order reversed
    QByteArray filterText_;
    std::optional<pakfiles::NamePattern> filter_;

    mutable std::vector<int> rank_;  // by source row
    mutable int ranksColumn_ = -1;   // the column rank_ was made for; -1: none
    mutable Qt::SortOrder ranksOrder_ = Qt::AscendingOrder;
};
