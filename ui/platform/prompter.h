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
    // File dialogs; Filter in the "Text(*.ext)|*.ext|..." form. nullopt on Cancel.
    virtual std::optional<QString> OpenFileName(const QString& Title, const QString& Filter) = 0;
    virtual std::optional<QString> SaveFileName(const QString& Title, const QString& Filter,
                                                const QString& DefaultExt) = 0;
    // A folder of the disk; nullopt on Cancel (and from prompters that
    // cannot ask).
    virtual std::optional<QString> FolderName(const QString& Title)
    {
        (void)Title;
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

// Turns "Pak files(*.pak)|*.pak|All Files(*.*)|*.*" into Qt's filter form.
QString QtFilterFromPipes(const QString& PipeFilter);

class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* Parent) : parent_(Parent) {}
    void ErrorBox(const QString& Text) override;
    bool YesNo(const QString& Text) override;
    void Warning(const QString& Text) override;
    void Information(const QString& Text) override;
    std::optional<QString> InputBox(const QString& Caption, const QString& Prompt, const QString& Value) override;
    std::optional<QString> OpenFileName(const QString& Title, const QString& Filter) override;
    std::optional<QString> SaveFileName(const QString& Title, const QString& Filter, const QString& DefaultExt) override;
    std::optional<QString> FolderName(const QString& Title) override;
    std::optional<SavedAs> SaveFileNameAs(const QString& Title, const QString& Filter, const QString& DefaultExt) override;

private:
    QWidget* parent_;
};
