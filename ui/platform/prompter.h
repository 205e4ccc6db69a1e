// Every box and dialog the window asks the user through. QtPrompter shows real
// ones; the tests answer from a script and record what was asked.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;
    // Modal error box: title "Error", error icon, one OK button.
    virtual void ErrorBox(const QString& Text) = 0;
    // Confirmation box with Yes and No; true for Yes.
    virtual bool YesNo(const QString& Text) = 0;
    // Warning box with one OK button.
    virtual void Warning(const QString& Text) = 0;
    // Information box: title "Information", one OK button.
    virtual void Information(const QString& Text) = 0;
    // One-line input box; nullopt on Cancel.
    virtual std::optional<QString> InputBox(const QString& Caption, const QString& Prompt, const QString& Value) = 0;
    // File dialogs; Filter in the "Label|*.ext;*.ext2|..." form, each label
    // shown as it is written (so it names its patterns itself when they are
    // to be seen). nullopt on Cancel. Start, when given, is the file the
    // save dialog suggests: its folder is where the dialog opens.
    virtual std::optional<QString> OpenFileName(const QString& Title, const QString& Filter) = 0;
    virtual std::optional<QString> SaveFileName(const QString& Title, const QString& Filter,
                                                const QString& DefaultExt, const QString& Start = QString()) = 0;
    // A folder of the disk, the dialog opening in Start when given; nullopt
    // on Cancel (and from prompters that cannot ask).
    virtual std::optional<QString> FolderName(const QString& Title, const QString& Start = QString())
    {
        (void)Title;
        (void)Start;
        return std::nullopt;
    }
    // A save dialog whose filters are choices (the layouts of a new pak):
    // the name and the index of the filter chosen. Without a dialog of its
    // own, a prompter answers SaveFileName with the first filter.
    struct SavedAs {
        QString Name;
        int Filter = 0;
    };
    virtual std::optional<SavedAs> SaveFileNameAs(const QString& Title, const QString& Filter,
                                                  const QString& DefaultExt)
    {
        std::optional<QString> name = SaveFileName(Title, Filter, DefaultExt);
        if (!name)
            return std::nullopt;
        return SavedAs{*name, 0};
    }
};

class QFileDialog;

// Turns "Pak files(*.pak)|*.pak|All Files(*.*)|*.*" into Qt's filter form:
// each label with its patterns appended, which Qt reads.
QString QtFilterFromPipes(const QString& PipeFilter);
// Gives Dialog the filters of PipeFilter, each shown by its label alone:
// Qt would otherwise show the patterns a second time after a label that
// names them ("Pak files(*.pak) (*.pak)").
void SetPipeFilters(QFileDialog& Dialog, const QString& PipeFilter);
// The index in PipeFilter of the filter Selected (QFileDialog's
// selectedNameFilter(), which some Qt versions give as shown, by its label
// alone); 0 when none matches.
int PipeFilterIndex(const QString& PipeFilter, const QString& Selected);

class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* Parent) : parent_(Parent) {}
    // The window the boxes and dialogs belong to, once there is one.
    void SetParent(QWidget* Parent) { parent_ = Parent; }
    void ErrorBox(const QString& Text) override;
    bool YesNo(const QString& Text) override;
    void Warning(const QString& Text) override;
    void Information(const QString& Text) override;
    std::optional<QString> InputBox(const QString& Caption, const QString& Prompt, const QString& Value) override;
    std::optional<QString> OpenFileName(const QString& Title, const QString& Filter) override;
    std::optional<QString> SaveFileName(const QString& Title, const QString& Filter, const QString& DefaultExt,
                                        const QString& Start = QString()) override;
    std::optional<QString> FolderName(const QString& Title, const QString& Start = QString()) override;
    std::optional<SavedAs> SaveFileNameAs(const QString& Title, const QString& Filter, const QString& DefaultExt) override;

private:
    std::optional<SavedAs> RunSaveDialog(const QString& Title, const QString& Filter, const QString& DefaultExt,
                                         const QString& Start);
    QWidget* parent_;
};
