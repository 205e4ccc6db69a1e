// The results of "Find in pak", in a window of their own beside the main
// window: a line that says how many entries match, the list of them (name,
// folder, size, packed) and the commands that act on the selected results,
// and a Close button (Esc too). A double-click or Enter on a result asks the
// main window to show it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class FindResultsModel;
class PakSession;
class QLabel;
class QHBoxLayout;
class QPushButton;
class QTreeView;

class TFindResults : public QWidget {
    Q_OBJECT
public:
    TFindResults(PakSession& Session, QWidget* Parent);

    // Runs the search and shows its results.
    void Search(const QByteArray& Pattern, bool Full);

    FindResultsModel* Model() const { return model_; }
    QTreeView* View() const { return view_; }
    // The full names of the selected results, in list order.
    QList<QByteArray> SelectedNames() const;
    // The current result's row, or -1.
    int CurrentRow() const;

    QLabel* FindSummary = nullptr;
    QPushButton* FindExtractBtn = nullptr;   // "Extract"
    QPushButton* FindPlayViewBtn = nullptr;  // "Play/View"
    QPushButton* FindSavePngBtn = nullptr;   // "Save picture as PNG..."
    QPushButton* FindCloseBtn = nullptr;     // "Close"
    // The row of the results' commands.
    QHBoxLayout* Commands = nullptr;

signals:
    // Show the record's entry in the main window: its folder in the tree,
    // itself in the list.
    void ShowEntry(qint64 Record);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ShowSummary();
    void ExtractClick();
    void PlayViewClick();
    void SavePngClick();
    void SelectionChanged();

    PakSession& session_;
    FindResultsModel* model_;
    QTreeView* view_;
};
