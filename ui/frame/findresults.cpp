/*
 * A top-level window lists the entries a FindResultsModel finds for a pattern, under a summary
 * line and above the command buttons. Search retitles the window, runs the model's search and
 * makes the first row current. The model's Searched signal drives ShowSummary, which rewrites the
 * summary, enables the buttons and then refreshes the PNG button through SelectionChanged.
 * Double-click or Enter emits ShowEntry for a non-negative record. Extract and Save as PNG hand
 * the selected full names to the session, while Play/View uses the current row.
 */
#include "frame/findresults.h"

#include "frame/accessibleviews.h"
#include "models/findresultsmodel.h"
#include "platform/displayname.h"
#include "session/paksession.h"
#include "session/previewloader.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A plain widget reads as a filler to assistive tools, whatever its window
// flags: the results are announced as the window they are, by their title.
QAccessibleInterface* ResultsAccessible(const QString& ClassName, QObject* Object)
{
    // Every other class gets null, which leaves its interface to the other factories or to Qt's
    // default.
    if (ClassName == QLatin1String("TFindResults") && Object && Object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(Object), QAccessible::Window);
    return nullptr;
}

} // namespace

TFindResults::TFindResults(PakSession& Session, QWidget* Parent)
    : QWidget(Parent, Qt::Window), session_(Session)
{
    // The static initialiser installs the factory once per process, however many result windows
    // are built; the comma expression gives it a value to hold.
    static const bool announced = (QAccessible::installFactory(ResultsAccessible), true);
    (void)announced;
    setObjectName("FindResults");
    setWindowTitle("Find in pak");
    model_ = new FindResultsModel(Session, this);

    FindSummary = new QLabel;
    FindSummary->setObjectName("FindSummary");
    view_ = new QTreeView;
    view_->setObjectName("FindResultsView");
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setColumnWidth(0, 160);
    view_->setColumnWidth(1, 200);
    view_->setColumnWidth(2, 80);
    view_->setColumnWidth(3, 60);
    view_->installEventFilter(this);
    // A closed window searches again when the pak changes.
    KeepRowsCurrent(view_);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
        const qint64 record = model_->Record(Index.row());
        // A negative record means there is nothing to show, so the double-click does nothing.
        if (record >= 0)
            emit ShowEntry(record);
    });

    FindExtractBtn = new QPushButton("Extract");
    FindExtractBtn->setObjectName("FindExtractBtn");
    FindPlayViewBtn = new QPushButton("Play/View");
    FindPlayViewBtn->setObjectName("FindPlayViewBtn");
    connect(FindExtractBtn, &QPushButton::clicked, this, &TFindResults::ExtractClick);
    connect(FindPlayViewBtn, &QPushButton::clicked, this, &TFindResults::PlayViewClick);
    FindSavePngBtn = new QPushButton("Save picture as PNG...");
    FindSavePngBtn->setObjectName("FindSavePngBtn");
    // Stays off until the selection holds a picture; SelectionChanged turns it on.
    FindSavePngBtn->setEnabled(false);
    connect(FindSavePngBtn, &QPushButton::clicked, this, &TFindResults::SavePngClick);
    // The view's selection model exists only once setModel has run, so this connection must follow
    // it.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFindResults::SelectionChanged);
    Commands = new QHBoxLayout;
    Commands->addWidget(FindExtractBtn);
    Commands->addWidget(FindPlayViewBtn);
    Commands->addWidget(FindSavePngBtn);
    Commands->addStretch(1);
    FindCloseBtn = new QPushButton("Close");
    FindCloseBtn->setObjectName("FindCloseBtn");
    connect(FindCloseBtn, &QPushButton::clicked, this, &QWidget::close);
    Commands->addWidget(FindCloseBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FindSummary);
    layout->addWidget(view_, 1);
    layout->addLayout(Commands);
    connect(model_, &FindResultsModel::Searched, this, &TFindResults::ShowSummary);

    // As wide as the columns with the scroll bar of a long list beside them,
    // so that no column needs a horizontal scroll bar; never narrower than
    // the commands.
    const QMargins margins = layout->contentsMargins();
    // Sums every header column, including any whose width is not set here.
    int columns = 0;
    for (int c = 0; c < view_->header()->count(); ++c)
        columns += view_->columnWidth(c);
    // With columns of 160+200+80+60=500, a frame of 1, a scroll bar 16 wide and margins of 11,
    // this gives 500+2+16+22=540.
    const int width = columns + 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width()
                      + margins.left() + margins.right();
    resize(std::max(width, layout->minimumSize().width()), 360);
}

void TFindResults::Search(const QByteArray& Pattern, bool Full)
{
    setWindowTitle("Find in pak: " + DisplayName(Pattern));
    model_->Search(Pattern, Full);
    // Only a non-empty result gets a current row, so Play/View and Enter have a row to act on.
    if (model_->rowCount() > 0)
        view_->setCurrentIndex(model_->index(0, 0));
}

void TFindResults::ShowSummary()
{
    // Total can exceed the rows shown when the model keeps only the first matches.
    const size_t total = model_->Total();
    const size_t shown = static_cast<size_t>(model_->rowCount());
    QString text;
    // For example, a total of 250 with 100 rows gives "250 entries match; the first 100 are
    // shown."
    if (total == 0)
        text = "No entry matches.";
    else if (shown < total)
        text = QString("%1 entries match; the first %2 are shown.")
                   .arg(qulonglong(total))
                   .arg(qulonglong(shown));
    else
        text = total == 1 ? QString("1 entry matches.") : QString("%1 entries match.").arg(qulonglong(total));
    FindSummary->setText(text);
    FindExtractBtn->setEnabled(shown > 0);
    FindPlayViewBtn->setEnabled(shown > 0);
    // A new search changes the rows, so the PNG button is worked out again.
    SelectionChanged();
}

void TFindResults::SelectionChanged()
{
    bool picture = false;
    // One picture among the selected names is enough to enable the button.
    for (const QByteArray& name : SelectedNames())
        picture = picture || IsPreviewPicture(name);
    FindSavePngBtn->setEnabled(picture);
}

QList<QByteArray> TFindResults::SelectedNames() const
{
    QList<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows())
        rows << i.row();
    // selectedRows follows the order in which rows were selected; sorting puts the names in list
    // order.
    std::sort(rows.begin(), rows.end());
    QList<QByteArray> names;
    for (int r : rows) {
        const QByteArray name = model_->FullName(r);
        // Names the model gives back empty are dropped, so the commands never receive them.
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

int TFindResults::CurrentRow() const
{
    const QModelIndex current = view_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TFindResults::ExtractClick()
{
    QList<PakSession::ItemName> items;
    for (const QByteArray& name : SelectedNames())
        items.append({false, name});
    if (!items.isEmpty())
        session_.ExtractItems(items);
}

// The pictures among the selected results, at their first level: the
// results show no level of their own.
void TFindResults::SavePngClick()
{
    QList<QByteArray> pictures;
    for (const QByteArray& name : SelectedNames())
        if (IsPreviewPicture(name))
            pictures << name;
    if (!pictures.isEmpty())
        session_.SavePicturesAsPng(pictures, 0);
}

void TFindResults::PlayViewClick()
{
    // Works on the current row, not the selection; an empty name stops here.
    const QByteArray name = model_->FullName(CurrentRow());
    if (name.isEmpty())
        return;
    const std::string_view full(name.constData(), static_cast<size_t>(name.size()));
    // The viewer's caption is the last level of the full name.
    const std::string_view caption = pakfiles::LastNameLevel(full);
    session_.ViewFile(name, QByteArray(caption.data(), static_cast<qsizetype>(caption.size())));
}

void TFindResults::keyPressEvent(QKeyEvent* Event)
{
    // Esc closes the window, as it closes a dialog; the next search shows
    // it again.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(Event);
}

bool TFindResults::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == view_ && Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        // Enter acts like a double-click on the current row, and the key is consumed even when the
        // record is negative.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const qint64 record = model_->Record(CurrentRow());
            if (record >= 0)
                emit ShowEntry(record);
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
