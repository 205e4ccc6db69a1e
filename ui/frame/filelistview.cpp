#include "frame/filelistview.h"

#include "frame/accessibleviews.h"
#include "frame/dropviews.h"
#include "frame/previewpane.h"
#include "platform/imagelist.h"
#include "session/previewloader.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListView>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The list of the icon, small icon and list styles.
class ItemsView : public DropOnItemView<QListView> {
public:
    // The size the delegate asks for Index in the current style.
    QSize ItemSize(const QModelIndex& Index) const
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return itemDelegate()->sizeHint(option, Index);
    }

protected:
    // A change of the selection repaints the visible items: working out the
    // region of each changed item costs more than the paint on a long list.
    QRegion visualRegionForSelection(const QItemSelection&) const override { return viewport()->rect(); }
};

} // namespace

TFileListView::TFileListView(FileListModel& Model, const ImageList& Small, const ImageList& Large, QWidget* Parent)
    : QWidget(Parent), small_(Small), large_(Large), model_(&Model)
{
    proxy_ = new FileListProxy(this);
    proxy_->setSourceModel(model_);
    selection_ = new QItemSelectionModel(proxy_, this);

    icons_ = new ItemsView;
    icons_->setObjectName("ListView1Items");
    icons_->setModel(proxy_);
    icons_->setSelectionModel(selection_);
    icons_->setModelColumn(0);
    icons_->setMovement(QListView::Static);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setUniformItemSizes(false);

    details_ = new DropOnItemView<QTreeView>;
    details_->setObjectName("ListView1Details");
    details_->setModel(proxy_);
    details_->setSelectionModel(selection_);
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);
    details_->setDropIndicatorShown(true);
    details_->setAllColumnsShowFocus(true);
    details_->header()->setStretchLastSection(true);
    details_->setColumnWidth(0, 100);
    details_->setColumnWidth(1, 200);
    details_->setColumnWidth(2, 100);
    details_->setColumnWidth(3, 100);
    // The header sorts through SortRequested, so the window can keep the
    // choice; the view's own sorting stays off.
    details_->header()->setSectionsClickable(true);
    details_->header()->setSortIndicatorShown(false);
    connect(details_->header(), &QHeaderView::sectionClicked, this, [this](int Column) {
        const bool again = proxy_->Column() == Column;
        emit SortRequested(Column, again && proxy_->Order() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                       : Qt::AscendingOrder);
    });
    details_->setIconSize(QSize(16, 16));
    // Hidden behind the other styles, it still tells assistive tools the
    // rows the proxy has.
    KeepRowsCurrent(details_);

    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(icons_), static_cast<QAbstractItemView*>(details_)}) {
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        v->setDragEnabled(true);
        v->setDragDropMode(QAbstractItemView::DragDrop);
        v->setDefaultDropAction(Qt::MoveAction);
        v->installEventFilter(this);
        // The right button reaches the view through its viewport; see eventFilter.
        v->viewport()->installEventFilter(this);
        connect(v, &QAbstractItemView::doubleClicked, this, [this] { emit ItemDoubleClicked(); });
        // What is left here is the keyboard's menu key: the mouse's own
        // requests are taken in eventFilter.
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint& pos) { emit RightButtonPressed(v->viewport()->mapToGlobal(pos)); });
    }
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });
    connect(proxy_, &QAbstractItemModel::modelReset, this, &TFileListView::FitListGrid);

    filter_ = new QLineEdit;
    filter_->setObjectName("FilterEdit");
    filter_->setPlaceholderText("Filter (Ctrl+F)");
    filter_->setClearButtonEnabled(true);
    filter_->installEventFilter(this);
    // Names are bytes; typed text is matched as UTF-8, as the names are shown.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& Text) { proxy_->SetFilter(Text.toUtf8()); });
    const auto counts = [this] { emit CountsChanged(Count(), TotalCount()); };
    connect(proxy_, &QAbstractItemModel::modelReset, this, counts);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, counts);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, counts);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, counts);

    stack_ = new QStackedWidget;
    stack_->addWidget(icons_);
    stack_->addWidget(details_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(filter_);
    layout->addWidget(stack_);
    setFocusProxy(icons_);
    SetViewStyle(vsList);
}

void TFileListView::SetViewStyle(int Style)
{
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
        break;
    default:  // vsList
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(small_.Size(), small_.Size()));
        icons_->setSpacing(1);
        icons_->setWordWrap(false);
        break;
    }
    FitListGrid();
    // Changing the mode resets the movement to Free in icon mode. A static
    // list also stops dragging and taking drops, which every style keeps.
    icons_->setMovement(QListView::Static);
    icons_->setDragEnabled(true);
    icons_->viewport()->setAcceptDrops(true);
    QWidget* show = Style == vsReport ? static_cast<QWidget*>(details_) : icons_;
    bool hadFocus = stack_->currentWidget() && stack_->currentWidget()->hasFocus();
    stack_->setCurrentWidget(show);
    setFocusProxy(show);
    if (hadFocus)
        show->setFocus();
}

void TFileListView::FitListGrid()
{
    if (style_ != vsList)
        return;
    // Columns as wide as the widest item, as the list style shows them. The
    // grid spares the view from asking every item for its size on each
    // layout; the widest captions are among those with the most bytes.
    QSize cell;
    auto* view = static_cast<ItemsView*>(icons_);
    for (int row : model_->LongestCaptionRows(64))
        cell = cell.expandedTo(view->ItemSize(proxy_->mapFromSource(model_->index(row, 0))));
    const int gap = icons_->spacing();
    icons_->setGridSize(cell.isValid() ? QSize(cell.width() + 2 * gap, cell.height() + 2 * gap) : QSize());
}

QAbstractItemView* TFileListView::ActiveView() const
{
    return style_ == vsReport ? static_cast<QAbstractItemView*>(details_) : icons_;
}

int TFileListView::Count() const
{
    return proxy_->rowCount();
}

int TFileListView::TotalCount() const
{
    return model_->rowCount();
}

void TFileListView::FocusFilter()
{
    filter_->setFocus(Qt::ShortcutFocusReason);
    filter_->selectAll();
}

void TFileListView::SetFilterText(const QString& Text)
{
    filter_->setText(Text);
}

QString TFileListView::FilterText() const
{
    return filter_->text();
}

QByteArray TFileListView::Caption(int Row) const
{
    return model_->Caption(proxy_->SourceRow(Row));
}

QByteArray TFileListView::SubItem(int Row, int Column) const
{
    return model_->SubItem(proxy_->SourceRow(Row), Column);
}

int TFileListView::ImageIndex(int Row) const
{
    return model_->ImageIndex(proxy_->SourceRow(Row));
}

bool TFileListView::IsFolder(int Row) const
{
    return model_->IsFolder(proxy_->SourceRow(Row));
}

QByteArray TFileListView::PakName(int Row) const
{
    return model_->PakName(proxy_->SourceRow(Row));
}

bool TFileListView::IsSelected(int Row) const
{
    return selection_->isSelected(proxy_->index(Row, 0));
}

void TFileListView::SetSelected(int Row, bool Selected)
{
    selection_->select(proxy_->index(Row, 0), (Selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                                   | QItemSelectionModel::Rows);
}

std::vector<char> TFileListView::SelectedFlags() const
{
    std::vector<char> flags(static_cast<size_t>(Count()), 0);
    for (const QItemSelectionRange& r : selection_->selection())
        for (int row = std::max(r.top(), 0); row <= r.bottom() && row < Count(); ++row)
            flags[static_cast<size_t>(row)] = 1;
    return flags;
}

int TFileListView::SelectedCount() const
{
    const std::vector<char> flags = SelectedFlags();
    return static_cast<int>(std::count(flags.begin(), flags.end(), 1));
}

int TFileListView::FirstSelected() const
{
    int first = -1;
    for (const QItemSelectionRange& r : selection_->selection())
        if (r.top() >= 0 && (first < 0 || r.top() < first))
            first = r.top();
    return first;
}

QList<int> TFileListView::SelectedRows() const
{
    const std::vector<char> flags = SelectedFlags();
    QList<int> rows;
    for (size_t r = 0; r < flags.size(); ++r)
        if (flags[r])
            rows << static_cast<int>(r);
    return rows;
}

void TFileListView::SelectAll()
{
    const int n = Count();
    if (n == 0)
        return;
    selection_->select(QItemSelection(proxy_->index(0, 0), proxy_->index(n - 1, proxy_->columnCount() - 1)),
                       QItemSelectionModel::Select);
}

void TFileListView::InvertSelection()
{
    const std::vector<char> flags = SelectedFlags();
    const int n = static_cast<int>(flags.size());
    const int last = proxy_->columnCount() - 1;
    // The rows that were not selected, as runs of whole rows.
    QItemSelection turned;
    for (int r = 0; r < n;) {
        if (flags[static_cast<size_t>(r)]) {
            ++r;
            continue;
        }
        int end = r;
        while (end + 1 < n && !flags[static_cast<size_t>(end + 1)])
            ++end;
        turned.append(QItemSelectionRange(proxy_->index(r, 0), proxy_->index(end, last)));
        r = end + 1;
    }
    selection_->select(turned, QItemSelectionModel::ClearAndSelect);
}

void TFileListView::SetSort(int Column, Qt::SortOrder Order)
{
    // Every change of the settings comes here: a long list is sorted only
    // when its order changes.
    const int column = Column < 0 || Column >= FileListProxy::kSortColumns ? -1 : Column;
    if (proxy_->Column() == column && proxy_->Order() == Order)
        return;
    proxy_->SortBy(column, Order);
    QHeaderView* header = details_->header();
    header->setSortIndicatorShown(proxy_->Column() >= 0);
    header->setSortIndicator(proxy_->Column(), proxy_->Order());
    // The current item has moved with its row: keep it in sight.
    const QModelIndex current = selection_->currentIndex();
    if (current.isValid())
        ActiveView()->scrollTo(current);
}

bool TFileListView::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == filter_) {
        // Esc clears the filter; in an empty field it goes back to the list.
        if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
            if (filter_->text().isEmpty())
                ActiveView()->setFocus();
            else
                filter_->clear();
            return true;
        }
        return QWidget::eventFilter(Watched, Event);
    }
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Delete) {
        emit DeleteKeyPressed();
        return true;
    }
    // The views' own F2 would start editing in place, which the list does
    // not allow: renaming goes through the rename command.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_F2) {
        emit RenameKeyPressed();
        return true;
    }
    // The views' own Ctrl+C copies the current item's text; the list copies
    // the selected items' full names instead.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) {
        emit CopyKeyPressed();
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
    return QWidget::eventFilter(Watched, Event);
}

void TFileListView::CopyFullNames() const
{
    // One line per item in the order shown, each in the printed form of
    // varnex-cli, so the lines paste into its commands. The bytes go to the
    // clipboard as they are: a name that is no valid UTF-8 keeps them.
    QByteArray text;
    for (int row : SelectedRows()) {
        const QByteArray name = PakName(row);
        const std::string_view bytes(name.constData(), static_cast<size_t>(name.size()));
        text += QByteArray::fromStdString(pakfiles::EscapeText(bytes));
        text += '\n';
    }
    if (text.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setData("text/plain", text);
    QGuiApplication::clipboard()->setMimeData(data);
}

void TFileListView::ShowThumbnails(PreviewLoader& Loader)
{
    // Thumbnails for the items painted only.
    icons_->setItemDelegate(new TThumbnailDelegate(
        Loader, [this](const QModelIndex& I) { return IsFolder(I.row()) ? QByteArray() : SubItem(I.row(), 1); },
        [this] { return style_ == vsIcon; }, this));
    // Thumbnails come in dozens at a time: the list is painted again once
    // for each batch, not once for each.
    auto* arrived = new QTimer(this);
    arrived->setSingleShot(true);
    arrived->setInterval(40);
    connect(arrived, &QTimer::timeout, this, [this] {
        if (style_ == vsIcon)
            icons_->viewport()->update();
    });
    connect(&Loader, &PreviewLoader::ThumbnailReady, arrived, [arrived] {
        if (!arrived->isActive())
            arrived->start();
    });
}
