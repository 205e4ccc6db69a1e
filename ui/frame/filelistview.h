// The file list: one item model shown in four view styles (large icons,
// small icons, list, details) through one proxy, with one selection shared
// by every style, and above them the filter field, which the proxy filters
// by. The rows of this class are the items shown.
#pragma once

#include "models/filelistproxy.h"
#include "models/pakmodels.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

#include <vector>

class ImageList;
class PreviewLoader;
class QItemSelectionModel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTreeView;
class QAbstractItemView;

class TFileListView : public QWidget {
    Q_OBJECT
public:
    enum ViewStyle { vsIcon = 0, vsSmallIcon = 1, vsList = 2, vsReport = 3 };

    TFileListView(FileListModel& Model, const ImageList& Small, const ImageList& Large, QWidget* Parent = nullptr);

    void SetViewStyle(int Style);
    int ViewStyle() const { return style_; }

    // The items shown, and all items of the folder.
    int Count() const;
    int TotalCount() const;

    // The filter: Esc in the field clears it. It stays when another folder
    // is shown.
    QLineEdit* FilterEdit() const { return filter_; }
    void FocusFilter();
    void SetFilterText(const QString& Text);
    QString FilterText() const;
    QByteArray Caption(int Row) const;
    // Sub-item Column (1 = "Full name", 2 = "Size", 3 = "Packed", 4 = "Type"), as bytes.
    QByteArray SubItem(int Row, int Column) const;
    int ImageIndex(int Row) const;
    bool IsFolder(int Row) const;
    // A file's full name, a folder's path ending in "/".
    QByteArray PakName(int Row) const;

    bool IsSelected(int Row) const;
    void SetSelected(int Row, bool Selected);
    int SelectedCount() const;
    // The first selected item in list order, or -1.
    int FirstSelected() const;
    // Rows of the selected items in list order.
    QList<int> SelectedRows() const;
    // Every item selected; every item's state turned over. One change of the
    // selection each, however long the list.
    void SelectAll();
    void InvertSelection();
    // The selected items' full names to the clipboard, one line each in list
    // order.
    void CopyFullNames() const;
    // The icon style paints thumbnails of the file items it shows, which
    // Loader makes.
    void ShowThumbnails(PreviewLoader& Loader);

    // Sorts the list by Column of the model (FileListProxy::SortColumn) in
    // Order, -1 for the pak's order (reversed when descending); the Details
    // header shows the column chosen.
    // The selection and the current item stay on the items they were on.
    void SetSort(int Column, Qt::SortOrder Order);
    int SortColumn() const { return proxy_->Column(); }
    Qt::SortOrder SortOrder() const { return proxy_->Order(); }

    // The model, and the proxy the views show it through. The rows of this
    // class are the proxy's: the order the user sees.
    FileListModel* Model() const { return model_; }
    FileListProxy* Proxy() const { return proxy_; }
    QItemSelectionModel* Selection() const { return selection_; }
    QListView* IconView() const { return icons_; }
    QTreeView* DetailsView() const { return details_; }
    // The view that shows the current style.
    QAbstractItemView* ActiveView() const;

signals:
    void ItemDoubleClicked();
    // The right mouse button was pressed at Global (screen coordinates), or
    // the keyboard asked for the context menu. The selection stays as it was.
    void RightButtonPressed(const QPoint& Global);
    void SelectionChanged();
    void DeleteKeyPressed();
    // F2 in the list: rename the selected item.
    void RenameKeyPressed();
    // Ctrl+C in the list: copy the selected items' full names.
    void CopyKeyPressed();
    // A click on a column header of the Details style asks for this order:
    // ascending by a new column, the other way round by the same one.
    void SortRequested(int Column, Qt::SortOrder Order);
    // The number of items shown or of all items may have changed.
    void CountsChanged(int Shown, int Total);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The list style's grid fitted to the widest caption.
    void FitListGrid();
    // One flag per row: selected or not.
    std::vector<char> SelectedFlags() const;

    const ImageList& small_;
    const ImageList& large_;
    FileListModel* model_;
    FileListProxy* proxy_;
    QItemSelectionModel* selection_;
    QLineEdit* filter_;
    QStackedWidget* stack_;
    QListView* icons_;
    QTreeView* details_;
    int style_ = vsList;
};
