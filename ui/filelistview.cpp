/*
 * Drives one QStandardItemModel with four columns through two views that share one selection
 * model. A QListView serves the icon, small-icon and list styles, and a QTreeView serves details.
 * A stacked widget shows one of them at a time. AddItem stores each name's raw bytes in
 * RawNameRole and the picture number in ImageIndexRole, and the accessors read those roles back by
 * row. The event filter sits on both views and their viewports. It turns Delete into a signal and
 * reports the right button without letting it touch the selection.
 */
#include "filelistview.h"

#include "imagelist.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QListView>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

QString DisplayName(const QByteArray& Raw)
{
    // Invalid UTF-8 becomes replacement characters, which is why callers also keep the bytes in
    // RawNameRole.
    return QString::fromUtf8(Raw);
}

TFileListView::TFileListView(ImageList& Small, ImageList& Large, QWidget* Parent)
    : QWidget(Parent), small_(Small), large_(Large)
{
    // One column for the caption and three for sub-items, which AddItem always fills.
    model_ = new QStandardItemModel(0, 4, this);
    model_->setHorizontalHeaderLabels({"Files", "Full name", "Size", "Packed"});
    // Both views share this selection model, so switching style keeps the selection.
    selection_ = new QItemSelectionModel(model_, this);

    icons_ = new QListView;
    icons_->setObjectName("ListView1Items");
    icons_->setModel(model_);
    icons_->setSelectionModel(selection_);
    icons_->setModelColumn(0);
    icons_->setMovement(QListView::Static);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setUniformItemSizes(false);

    details_ = new QTreeView;
    details_->setObjectName("ListView1Details");
    details_->setModel(model_);
    details_->setSelectionModel(selection_);
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);
    details_->setAllColumnsShowFocus(true);
    details_->header()->setStretchLastSection(true);
    details_->setColumnWidth(0, 100);
    details_->setColumnWidth(1, 200);
    details_->setColumnWidth(2, 100);
    details_->setIconSize(QSize(16, 16));

    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(icons_), static_cast<QAbstractItemView*>(details_)}) {
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        v->setDragEnabled(true);
        // Key presses reach the view itself, while mouse events reach its viewport, so both are
        // filtered.
        v->installEventFilter(this);
        // The right button reaches the view through its viewport; see eventFilter.
        v->viewport()->installEventFilter(this);
        connect(v, &QAbstractItemView::doubleClicked, this, [this] { emit ItemDoubleClicked(); });
        // What is left here is the keyboard's menu key: the mouse's own
        // requests are taken in eventFilter.
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint& pos) { emit RightButtonPressed(v->viewport()->mapToGlobal(pos)); });
    }
    // Since the selection is shared, a change from either view arrives here only once.
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });

    stack_ = new QStackedWidget;
    stack_->addWidget(icons_);
    stack_->addWidget(details_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    setFocusProxy(icons_);
    SetViewStyle(vsList);
}

void TFileListView::SetViewStyle(int Style)
{
    // Any value other than the three styles lays out as list, and ViewStyle() still returns that
    // value.
    style_ = Style;
    switch (Style) {
    case vsIcon:
        icons_->setViewMode(QListView::IconMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(large_.Size(), large_.Size()));
        icons_->setGridSize(QSize(88, 72));
        icons_->setSpacing(6);
        icons_->setWordWrap(true);
        break;
    case vsSmallIcon:
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(small_.Size(), small_.Size()));
        icons_->setGridSize(QSize(120, 20));
        icons_->setSpacing(0);
        icons_->setWordWrap(false);
        break;
    case vsReport:
        // Details leaves the list view's settings as they were, and only the stack changes.
        break;
    default:  // vsList
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(small_.Size(), small_.Size()));
        // An empty size clears the grid, so each item takes its own size.
        icons_->setGridSize(QSize());
        icons_->setSpacing(1);
        icons_->setWordWrap(false);
        break;
    }
    // Changing the mode resets the movement to Free in icon mode.
    icons_->setMovement(QListView::Static);
    QWidget* show = Style == vsReport ? static_cast<QWidget*>(details_) : icons_;
    // Focus moves to the new view only if the old one had it, so switching from a menu does not
    // take focus.
    bool hadFocus = stack_->currentWidget() && stack_->currentWidget()->hasFocus();
    stack_->setCurrentWidget(show);
    setFocusProxy(show);
    if (hadFocus)
        show->setFocus();
}

QAbstractItemView* TFileListView::ActiveView() const
{
    return style_ == vsReport ? static_cast<QAbstractItemView*>(details_) : icons_;
}

int TFileListView::Count() const
{
    return model_->rowCount();
}

void TFileListView::Clear()
{
    model_->removeRows(0, model_->rowCount());
}

void TFileListView::BeginUpdate()
{
    // Calls do not nest, so one EndUpdate turns painting back on however many BeginUpdate calls
    // came before.
    setUpdatesEnabled(false);
}

void TFileListView::EndUpdate()
{
    setUpdatesEnabled(true);
}

void TFileListView::AddItem(const QByteArray& Caption, int ImageIndex, const QList<QByteArray>& SubItems)
{
    QList<QStandardItem*> row;
    // The decoded text is shown, and the bytes are kept for Caption().
    auto* first = new QStandardItem(DisplayName(Caption));
    first->setData(Caption, RawNameRole);
    first->setData(ImageIndex, ImageIndexRole);
    // One icon with both sizes: the views pick the one their style asks for.
    QIcon icon;
    for (const ImageList* list : {&small_, &large_}) {
        QIcon pic = list->Icon(ImageIndex);
        // An index that a list has no picture for adds nothing, and with neither picture the item
        // has no icon.
        if (!pic.isNull())
            icon.addPixmap(pic.pixmap(QSize(list->Size(), list->Size())));
    }
    first->setIcon(icon);
    first->setEditable(false);
    row << first;
    // Always three sub-items, so every row has four columns. A missing one is blank with no
    // RawNameRole, so SubItem gives an empty array. Entries past the third are ignored.
    for (int c = 0; c < 3; ++c) {
        auto* sub = new QStandardItem;
        if (c < SubItems.size()) {
            sub->setText(DisplayName(SubItems[c]));
            sub->setData(SubItems[c], RawNameRole);
        }
        sub->setEditable(false);
        row << sub;
    }
    model_->appendRow(row);
}

QByteArray TFileListView::Caption(int Row) const
{
    // A row out of range gives an invalid index and an empty array.
    return model_->index(Row, 0).data(RawNameRole).toByteArray();
}

QByteArray TFileListView::SubItem(int Row, int Column) const
{
    return model_->index(Row, Column).data(RawNameRole).toByteArray();
}

int TFileListView::ImageIndex(int Row) const
{
    return model_->index(Row, 0).data(ImageIndexRole).toInt();
}

bool TFileListView::IsFolder(int Row) const
{
    int i = ImageIndex(Row);
    // Pictures 2 and 3 count as folders. A row out of range reads 0, which is not a folder.
    return i == 2 || i == 3;
}

bool TFileListView::IsSelected(int Row) const
{
    return selection_->isSelected(model_->index(Row, 0));
}

void TFileListView::SetSelected(int Row, bool Selected)
{
    // The Rows flag selects every column, so checking column 0 in IsSelected is enough.
    selection_->select(model_->index(Row, 0), (Selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                                   | QItemSelectionModel::Rows);
}

int TFileListView::SelectedCount() const
{
    return static_cast<int>(SelectedRows().size());
}

int TFileListView::FirstSelected() const
{
    // Each call scans every row, and SelectedCount and SelectedRows do the same.
    for (int r = 0; r < Count(); ++r)
        if (IsSelected(r))
            return r;
    return -1;
}

QList<int> TFileListView::SelectedRows() const
{
    QList<int> rows;
    for (int r = 0; r < Count(); ++r)
        if (IsSelected(r))
            rows << r;
    return rows;
}

bool TFileListView::eventFilter(QObject* Watched, QEvent* Event)
{
    // Delete is caught before the view handles it, so the view never acts on it itself.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Delete) {
        emit DeleteKeyPressed();
        return true;
    }
    if (Watched == icons_->viewport() || Watched == details_->viewport()) {
        // The right button never changes the selection: the context menu is
        // chosen from the selection as it stands when the button goes down.
        // The views would select the item under the mouse first, so they
        // never see this button; the menu opens on the press.
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(Event);
            if (mouse->button() != Qt::RightButton)
                break;
            // Release is swallowed silently. Press and double-click each emit, so a quick second
            // right click opens the menu again.
            if (Event->type() != QEvent::MouseButtonRelease)
                emit RightButtonPressed(mouse->globalPosition().toPoint());
            return true;
        }
        case QEvent::ContextMenu:
            // The request that follows the press: already answered.
            if (static_cast<QContextMenuEvent*>(Event)->reason() == QContextMenuEvent::Mouse)
                return true;
            break;
        default:
            break;
        }
    }
    // All other events go on as usual.
    return QWidget::eventFilter(Watched, Event);
}
