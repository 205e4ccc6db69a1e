// The proxy between the file list's model and its four view styles: sorting
// and filtering happen here, never in the model. With no sort chosen (sort
// column -1, the start) the rows keep the model's order exactly, which is the
// directory's chain order; the proxy does not re-sort on its own while the
// model changes.
#pragma once

#include <QSortFilterProxyModel>

class FileListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileListProxy(QObject* Parent = nullptr) : QSortFilterProxyModel(Parent)
    {
        setDynamicSortFilter(false);
    }

    // A row of the proxy as a row of the model, and back; -1 for none.
    int SourceRow(int Row) const { return mapToSource(index(Row, 0)).row(); }
    int ProxyRow(int SourceRow) const { return mapFromSource(sourceModel()->index(SourceRow, 0)).row(); }
};
