// The file list: one item model shown in four view styles (large icons,
// small icons, list, details) with one selection shared by every style.
// Each item keeps the raw bytes of its caption and full name beside the
// decoded texts it displays.
#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class ImageList;
class QItemSelectionModel;
class QListView;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;
class QAbstractItemView;

// Data roles of both views' items.
enum ItemRoles {
    RawNameRole = Qt::UserRole + 1,  // QByteArray: the name's bytes
    ImageIndexRole,                  // int: picture index 0..13
    SelectedImageIndexRole,          // int: picture index while selected (tree nodes)
};

// Names are bytes; the views show them decoded, with replacement characters
// where the bytes are not valid text.
QString DisplayName(const QByteArray& Raw);

class TFileListView : public QWidget {
    Q_OBJECT
public:
    enum ViewStyle { vsIcon = 0, vsSmallIcon = 1, vsList = 2, vsReport = 3 };

    TFileListView(ImageList& Small, ImageList& Large, QWidget* Parent = nullptr);

    void SetViewStyle(int Style);
    int ViewStyle() const { return style_; }

    int Count() const;
    void Clear();
    void BeginUpdate();
    void EndUpdate();
    // Appends one item: caption, picture, and the sub-item texts (none for a folder).
    void AddItem(const QByteArray& Caption, int ImageIndex, const QList<QByteArray>& SubItems);

    QByteArray Caption(int Row) const;
    // Sub-item Column (1 = "Full name", 2 = "Size", 3 = "Packed"), as bytes.
    QByteArray SubItem(int Row, int Column) const;
    int ImageIndex(int Row) const;
    bool IsFolder(int Row) const;

    bool IsSelected(int Row) const;
    void SetSelected(int Row, bool Selected);
    int SelectedCount() const;
    // The first selected item in list order, or -1.
    int FirstSelected() const;
    // Rows of the selected items in list order.
    QList<int> SelectedRows() const;

    QStandardItemModel* Model() const { return model_; }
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

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    ImageList& small_;
    ImageList& large_;
    QStandardItemModel* model_;
    QItemSelectionModel* selection_;
    QStackedWidget* stack_;
    QListView* icons_;
    QTreeView* details_;
    int style_ = vsList;
};
