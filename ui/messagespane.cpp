#include "messagespane.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>
#include <vector>

// ---------------------------------------------------------------------------
// The model

int MessageLogModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : int(lines_.size());
}

QVariant MessageLogModel::data(const QModelIndex& Index, int Role) const
{
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (Role == Qt::DisplayRole)
        return lines_[Index.row()];
    return {};
}

Qt::ItemFlags MessageLogModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void MessageLogModel::Append(const QStringList& Lines)
{
    if (Lines.isEmpty())
        return;
    const int first = int(lines_.size());
    beginInsertRows(QModelIndex(), first, first + int(Lines.size()) - 1);
    lines_ += Lines;
    endInsertRows();
}

// ---------------------------------------------------------------------------
// The view

// Every row as wide as the widest line, so that the view lays the rows out
// without asking each one for its size and scrolls sideways to the end of
// any line.
class MessageLineDelegate : public QStyledItemDelegate {
public:
    explicit MessageLineDelegate(TMessagesPane& Pane) : QStyledItemDelegate(&Pane), pane_(Pane) {}

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const QSize own = QStyledItemDelegate::sizeHint(Option, Index);
        // The margins the style puts around a row's text.
        const int padding = own.width() - Option.fontMetrics.horizontalAdvance(Index.data().toString());
        return {std::max(own.width(), pane_.textWidth_ + padding), own.height()};
    }

private:
    TMessagesPane& pane_;
};

TMessagesPane::TMessagesPane(QWidget* Parent) : QListView(Parent), log_(new MessageLogModel(this))
{
    setModel(log_);
    setItemDelegate(new MessageLineDelegate(*this));
    setUniformItemSizes(true);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextElideMode(Qt::ElideNone);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        QMenu menu(this);
        QAction* copy = menu.addAction(tr("&Copy"), this, &TMessagesPane::CopySelection);
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(selectionModel()->hasSelection());
        menu.addAction(tr("Select &All"), this, &QAbstractItemView::selectAll)->setShortcut(QKeySequence::SelectAll);
        menu.exec(viewport()->mapToGlobal(At));
    });
}

void TMessagesPane::Append(const QStringList& Lines)
{
    WidenFor(Lines);
    log_->Append(Lines);
    scrollToBottom();
}

void TMessagesPane::WidenFor(const QStringList& Lines)
{
    // Measuring a line's text is far dearer than storing it: of a batch,
    // only the lines with the most characters are measured. A line of
    // fewer but wider characters may end a little beyond the row.
    constexpr qsizetype kMeasured = 16;
    std::vector<qsizetype> order(size_t(Lines.size()));
    std::iota(order.begin(), order.end(), 0);
    const auto longer = [&](qsizetype a, qsizetype b) { return Lines[a].size() > Lines[b].size(); };
    const auto measured = order.begin() + std::min<qsizetype>(kMeasured, Lines.size());
    std::partial_sort(order.begin(), measured, order.end(), longer);
    const QFontMetrics metrics = fontMetrics();
    int widest = textWidth_;
    for (auto it = order.begin(); it != measured; ++it) {
        const QString& line = Lines[*it];
        if (line.size() * 2 < longest_)
            break;
        widest = std::max(widest, metrics.horizontalAdvance(line));
        longest_ = std::max(longest_, line.size());
    }
    if (widest != textWidth_) {
        textWidth_ = widest;
        // The rows' size is asked again at the next layout.
        scheduleDelayedItemsLayout();
    }
}

QString TMessagesPane::Text() const
{
    return log_->Lines().join('\n');
}

QString TMessagesPane::SelectedText() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& row : rows)
        lines << log_->Lines()[row.row()];
    return lines.join('\n');
}

void TMessagesPane::CopySelection() const
{
    if (selectionModel()->hasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

bool TMessagesPane::event(QEvent* Event)
{
    // Copy and Select All act on the pane while it has the focus, before
    // any shortcut of the window's menus.
    if (Event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            Event->accept();
            return true;
        }
    }
    if (Event->type() == QEvent::FontChange) {
        textWidth_ = 0;
        longest_ = 0;
        WidenFor(log_->Lines());
    }
    return QListView::event(Event);
}

void TMessagesPane::keyPressEvent(QKeyEvent* Event)
{
    if (Event->matches(QKeySequence::Copy)) {
        CopySelection();
        Event->accept();
        return;
    }
    QListView::keyPressEvent(Event);
}
