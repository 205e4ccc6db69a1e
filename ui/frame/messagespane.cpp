/*
 * A read-only log pane: a one-column table over a list model that only grows. Lines come in
 * through Log, either at once or batched until the event loop next runs, and Append widens the
 * single column for the new lines before adding their rows and scrolling to the bottom. FitFont
 * takes the row height and text padding from the style and measures every line again when the font
 * or style changes. Copy and Select All act on whole selected rows, joined by newlines.
 */
#include "frame/messagespane.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <vector>

// ---------------------------------------------------------------------------
// The model

int MessageLogModel::rowCount(const QModelIndex& Parent) const
{
    // The list is flat: a child index has no rows.
    return Parent.isValid() ? 0 : int(lines_.size());
}

QVariant MessageLogModel::data(const QModelIndex& Index, int Role) const
{
    // Out-of-range rows and child indexes are turned away here, so lines_ is only read within
    // bounds.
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
    // An empty batch returns early, since an insert whose last row comes before its first would be
    // invalid.
    if (Lines.isEmpty())
        return;
    const int first = int(lines_.size());
    // Rows are added at the end: with 3 lines held and 2 appended, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), first, first + int(Lines.size()) - 1);
    lines_ += Lines;
    endInsertRows();
}

// ---------------------------------------------------------------------------
// The view

TMessagesPane::TMessagesPane(QWidget* Parent) : QTableView(Parent), log_(new MessageLogModel(this))
{
    setModel(log_);
    horizontalHeader()->hide();
    // Fixed sections with no minimum size let the column take exactly the width FitColumn sets and
    // the rows the height FitFont sets.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(0);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setTextElideMode(Qt::ElideNone);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With the scroll bar always shown, the viewport width does not change as lines fill the pane.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FitFont();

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

void TMessagesPane::FitFont()
{
    // The size the style gives a row of one sample line.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = QStringLiteral("Messages:");
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize row = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    // Padding is what the style adds around the text: a row 80 wide for text 62 wide gives 18.
    padding_ = std::max(0, row.width() - option.fontMetrics.horizontalAdvance(option.text));
    verticalHeader()->setDefaultSectionSize(std::max(row.height(), option.fontMetrics.height()));
    // The widths are reset so that the lines are measured again with the new metrics and none of
    // the old widths is kept.
    textWidth_ = 0;
    longest_ = 0;
    WidenFor(log_->Lines());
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
    // Only the indexes are sorted, and only the first 16 (or fewer) longest are ordered.
    std::partial_sort(order.begin(), measured, order.end(), longer);
    const QFontMetrics metrics = fontMetrics();
    int widest = textWidth_;
    for (auto it = order.begin(); it != measured; ++it) {
        const QString& line = Lines[*it];
        // The lines come longest first, so once one has fewer than half the characters of the
        // longest seen, with longest_ at 100 a line of 49, none of the rest is measured.
        if (line.size() * 2 < longest_)
            break;
        widest = std::max(widest, metrics.horizontalAdvance(line));
        longest_ = std::max(longest_, line.size());
    }
    textWidth_ = widest;
    FitColumn();
}

void TMessagesPane::FitColumn()
{
    // The column fills at least the viewport and reaches past it to the widest text plus padding,
    // so horizontal scrolling can reach that text.
    const int width = std::max(viewport()->width(), textWidth_ + padding_);
    if (columnWidth(0) != width)
        setColumnWidth(0, width);
}

void TMessagesPane::resizeEvent(QResizeEvent* Event)
{
    QTableView::resizeEvent(Event);
    FitColumn();
}

QString TMessagesPane::Text() const
{
    return log_->Lines().join('\n');
}

QString TMessagesPane::SelectedText() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selected rows are not necessarily in row order; sorting them copies the lines in log
    // order.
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
            // Accepting the override sends the key to keyPressEvent instead of a menu shortcut;
            // Select All is then handled by the table's own key handling.
            Event->accept();
            return true;
        }
    }
    const bool result = QTableView::event(Event);
    // This runs after the base class has taken the change, so the metrics read in FitFont are the
    // new ones.
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange)
        FitFont();
    return result;
}

void TMessagesPane::keyPressEvent(QKeyEvent* Event)
{
    if (Event->matches(QKeySequence::Copy)) {
        CopySelection();
        Event->accept();
        return;
    }
    QTableView::keyPressEvent(Event);
}

void TMessagesPane::Log(const QString& Line, bool Batched)
{
    if (!Batched) {
        // Pending lines are flushed first so that this line still appears after them.
        Flush();
        Append(Line);
        return;
    }
    // Only the first pending line schedules a flush; later lines join the same batch.
    if (pending_.isEmpty())
        QTimer::singleShot(0, this, &TMessagesPane::Flush);
    pending_ << Line;
}

void TMessagesPane::Flush()
{
    // Log calls this directly too, so nothing may be pending.
    if (pending_.isEmpty())
        return;
    Append(pending_);
    pending_.clear();
}
