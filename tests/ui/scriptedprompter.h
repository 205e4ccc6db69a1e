// A Prompter for the window tests: answers from queues, records every box.
#pragma once

#include "platform/prompter.h"

#include <QQueue>
#include <QStringList>

#include <functional>

class ScriptedPrompter : public Prompter {
public:
    QStringList Errors, Questions, Warnings, Informations, Inputs, FileDialogs;
    QQueue<bool> YesNoAnswers;                    // Yes when empty
    QQueue<std::optional<QString>> InputAnswers;  // Cancel when empty
    QQueue<std::optional<QString>> FileAnswers;   // Cancel when empty

    void ErrorBox(const QString& Text) override { Errors << Text; }
    bool YesNo(const QString& Text) override
    {
        Questions << Text;
        return YesNoAnswers.isEmpty() ? true : YesNoAnswers.dequeue();
    }
    void Warning(const QString& Text) override { Warnings << Text; }
    void Information(const QString& Text) override { Informations << Text; }
    std::optional<QString> InputBox(const QString& Caption, const QString& Prompt, const QString& Value) override
    {
        Inputs << (Caption + "|" + Prompt + "|" + Value);
        return InputAnswers.isEmpty() ? std::nullopt : InputAnswers.dequeue();
    }
    std::optional<QString> OpenFileName(const QString& Title, const QString& Filter) override
    {
        FileDialogs << ("open|" + Title + "|" + Filter);
        return FileAnswers.isEmpty() ? std::nullopt : FileAnswers.dequeue();
    }
    // A start the dialog was given is recorded after a ">".
    std::optional<QString> SaveFileName(const QString& Title, const QString& Filter, const QString& DefaultExt,
                                        const QString& Start = QString()) override
    {
        FileDialogs << ("save|" + Title + "|" + Filter + "|" + DefaultExt + (Start.isEmpty() ? QString() : ">" + Start));
        return FileAnswers.isEmpty() ? std::nullopt : FileAnswers.dequeue();
    }
    std::optional<QString> FolderName(const QString& Title, const QString& Start = QString()) override
    {
        FileDialogs << ("folder|" + Title + (Start.isEmpty() ? QString() : ">" + Start));
        return FileAnswers.isEmpty() ? std::nullopt : FileAnswers.dequeue();
    }
    // The filter chosen in a save dialog of choices: the first unless queued.
    QQueue<int> FilterAnswers;
    std::optional<SavedAs> SaveFileNameAs(const QString& Title, const QString& Filter, const QString& DefaultExt) override
    {
        std::optional<QString> name = SaveFileName(Title, Filter, DefaultExt);
        if (!name)
            return std::nullopt;
        return SavedAs{*name, FilterAnswers.isEmpty() ? 0 : FilterAnswers.dequeue()};
    }
};

// Answers every question after running a check inside the run.
class ProbingPrompter : public ScriptedPrompter {
public:
    std::function<void()> OnQuestion;
    bool YesNo(const QString& Text) override
    {
        if (OnQuestion)
            OnQuestion();
        return ScriptedPrompter::YesNo(Text);
    }
};
