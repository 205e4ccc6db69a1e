// The Messages pane: the message log as a read-only list of lines. A long
// import logs a line per file, so lines go in by the batch, as rows of one
// height in a single column: the cost of a line does not grow with the log.
#pragma once

#include <QAbstractListModel>
#include <QTableView>
#include <QString>
#include <QStringList>

// The lines of the log, appended and never removed.
class MessageLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    // Appends Lines as new last rows, with one notice to the views.
    void Append(const QStringList& Lines);
    const QStringList& Lines() const { return lines_; }

private:
    QStringList lines_;
};

// A one-column table without headers or grid, which looks like a list: a
// table places its rows by a header of fixed-size sections, which takes new
// rows without laying out the old ones again (a list view lays out every row
// after each insertion).
class TMessagesPane : public QTableView {
    Q_OBJECT
public:
    explicit TMessagesPane(QWidget* Parent = nullptr);

    // New last lines; the view scrolls so that the last one shows.
    void Append(const QStringList& Lines);
    void Append(const QString& Line) { Append(QStringList{Line}); }
    // A line logged while Batched (a long run goes on) waits for the others
    // of its batch: they go in together when the run next lets the window
    // paint, or at Flush. One append of many lines costs far less than many
    // appends of one.
    void Log(const QString& Line, bool Batched);
    // The lines waiting, in now.
    void Flush();

    int Count() const { return log_->rowCount(); }
    // Every line of the log, joined with "\n".
    QString Text() const;
    // The selected lines in log order, joined with "\n" (what Ctrl+C copies).
    QString SelectedText() const;
    void CopySelection() const;

protected:
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Row height and text margins from the font.
    void FitFont();
    void WidenFor(const QStringList& Lines);
    // The column as wide as the widest line, and at least as the pane.
    void FitColumn();

    MessageLogModel* log_;
    QStringList pending_;
    // The text width of the widest line seen (measured, see WidenFor), and
    // the character count of the longest one measured.
    int textWidth_ = 0;
    qsizetype longest_ = 0;
    // What the style adds to a line's text width in a row.
    int padding_ = 0;
};
