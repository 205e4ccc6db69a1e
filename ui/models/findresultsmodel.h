// The results of "Find in pak": one row per matching record, in directory
// order, with the columns "Name", "Folder", "Size" and "Packed". The rows
// keep record indexes and make their texts when a view asks. When the pak
// changes the rows go, and the same search runs again on the new tree.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>

#include <vector>

class PakSession;

class FindResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // At most this many results are shown; the rest are only counted.
    static constexpr size_t kShownResults = 10000;

    explicit FindResultsModel(PakSession& Session, QObject* Parent = nullptr);

    // Searches the open pak (NamePattern rules; Full matches the full name).
    void Search(const QByteArray& Pattern, bool Full);
    const QByteArray& Pattern() const { return pattern_; }
    bool Full() const { return full_; }
    // How many records match, shown or not.
    size_t Total() const { return total_; }

    // The full name of a row and its record's index (-1 for no row, or a
    // row the directory no longer holds).
    QByteArray FullName(int Row) const;
    int64_t Record(int Row) const;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

signals:
    // The search ran (again): Total() and the rows are new.
    void Searched();

private:
    void TreeReset(bool Open);

    PakSession& session_;
    QByteArray pattern_;
    bool full_ = false;
    bool searched_ = false;
    std::vector<size_t> rows_;
    size_t total_ = 0;
};
