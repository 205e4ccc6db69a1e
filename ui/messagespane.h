// The Messages pane: the message log as a read-only list of lines. A long
// import logs a line per file, so lines go in by the batch and the view lays
// them out as rows of one size; the cost of a line does not grow with the log.
#pragma once

#include <QAbstractListModel>
#include <QListView>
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

class TMessagesPane : public QListView {
    Q_OBJECT
public:
    explicit TMessagesPane(QWidget* Parent = nullptr);

    // New last lines; the view scrolls so that the last one shows.
    void Append(const QStringList& Lines);
    void Append(const QString& Line) { Append(QStringList{Line}); }

    int Count() const { return log_->rowCount(); }
    // Every line of the log, joined with "\n".
    QString Text() const;
    // The selected lines in log order, joined with "\n" (what Ctrl+C copies).
    QString SelectedText() const;
    void CopySelection() const;

protected:
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void WidenFor(const QStringList& Lines);

    MessageLogModel* log_;
    // The text width of the widest line seen (measured, see WidenFor), and
    // the character count of the longest one measured.
    int textWidth_ = 0;
    qsizetype longest_ = 0;
    friend class MessageLineDelegate;
};
