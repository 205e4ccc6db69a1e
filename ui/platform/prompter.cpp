/*
 * Shows the window's message boxes, input box and file dialogs through Qt, each modal over
 * parent_. File dialogs take filters in the pipe form; QtFilterFromPipes turns them into Qt's
 * ";;"-joined form, SetPipeFilters installs them, and PipeFilterIndex maps the filter the dialog
 * reports back to its pair index. Both save entry points go through RunSaveDialog, which also
 * keeps the default suffix in step with the chosen filter. Every dialog answers nullopt when
 * cancelled.
 */
#include "platform/prompter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>

QString QtFilterFromPipes(const QString& PipeFilter)
{
    // "Text|patterns|Text|patterns": pairs of a description and its patterns.
    const QStringList parts = PipeFilter.split('|');
    QStringList filters;
    // A trailing description without patterns is dropped by the i + 1 bound. "Pak
    // files(*.pak)|*.pak|All Files(*.*)|*.*" becomes "Pak files(*.pak) (*.pak);;All Files(*.*)
    // (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        // SkipEmptyParts drops the empty pieces of "*.pak;;" or a trailing ";".
        for (QString p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            p = p.trimmed();
            // "*.*" means every file, also those without a dot in their name.
            if (p == "*.*")
                p = "*";
            patterns << p;
        }
        filters << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return filters.join(";;");
}

int PipeFilterIndex(const QString& PipeFilter, const QString& Selected)
{
    const QStringList full = QtFilterFromPipes(PipeFilter).split(";;");
    const QStringList parts = PipeFilter.split('|');
    // Matches either the full Qt form or the label alone, compared with runs of whitespace
    // collapsed; "All Files(*.*)" matches parts[2] and gives 1.
    for (int i = 0; i < full.size(); ++i)
        if (Selected == full[i] || Selected.simplified() == parts.value(2 * i).simplified())
            return i;
    return 0;
}

void SetPipeFilters(QFileDialog& Dialog, const QString& PipeFilter)
{
    // Qt reads a filter's patterns from its last "(...)"; hiding the details
    // shows the text before it, which is the label as written.
    Dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    Dialog.setNameFilters(QtFilterFromPipes(PipeFilter).split(";;"));
}

void QtPrompter::ErrorBox(const QString& Text)
{
    QMessageBox::critical(parent_, "Error", Text, QMessageBox::Ok);
}

bool QtPrompter::YesNo(const QString& Text)
{
    return QMessageBox::question(parent_, "Confirm", Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

void QtPrompter::Warning(const QString& Text)
{
    QMessageBox::warning(parent_, "Warning", Text, QMessageBox::Ok);
}

void QtPrompter::Information(const QString& Text)
{
    QMessageBox::information(parent_, "Information", Text, QMessageBox::Ok);
}

std::optional<QString> QtPrompter::InputBox(const QString& Caption, const QString& Prompt, const QString& Value)
{
    QInputDialog box(parent_);
    box.setWindowTitle(Caption);
    box.setLabelText(Prompt);
    box.setInputMode(QInputDialog::TextInput);
    box.setTextValue(Value);
    // When the line edit is found, the length is capped at 255, and the suggested value is
    // selected so typing replaces it.
    if (auto* edit = box.findChild<QLineEdit*>()) {
        edit->setMaxLength(255);
        edit->selectAll();
    }
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

std::optional<QString> QtPrompter::OpenFileName(const QString& Title, const QString& Filter)
{
    QFileDialog dlg(parent_, Title);
    SetPipeFilters(dlg, Filter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // An accepted dialog with nothing selected counts as cancelled too.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().constFirst();
}

std::optional<QString> QtPrompter::SaveFileName(const QString& Title, const QString& Filter, const QString& DefaultExt,
                                                const QString& Start)
{
    std::optional<SavedAs> saved = RunSaveDialog(Title, Filter, DefaultExt, Start);
    if (!saved)
        return std::nullopt;
    return saved->Name;
}

std::optional<QString> QtPrompter::FolderName(const QString& Title, const QString& Start)
{
    const QString folder = QFileDialog::getExistingDirectory(parent_, Title, Start);
    // getExistingDirectory gives an empty string on Cancel.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<Prompter::SavedAs> QtPrompter::SaveFileNameAs(const QString& Title, const QString& Filter,
                                                            const QString& DefaultExt)
{
    return RunSaveDialog(Title, Filter, DefaultExt, QString());
}

std::optional<Prompter::SavedAs> QtPrompter::RunSaveDialog(const QString& Title, const QString& Filter,
                                                           const QString& DefaultExt, const QString& Start)
{
    QFileDialog dlg(parent_, Title);
    SetPipeFilters(dlg, Filter);
    // With no Start, the dialog opens where Qt places it by default.
    if (!Start.isEmpty()) {
        // The folder the name lies in, with the name suggested.
        const QFileInfo start(Start);
        dlg.setDirectory(start.absolutePath());
        dlg.selectFile(start.fileName());
    }
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // setDefaultSuffix takes the suffix without its dot: ".pak" becomes "pak".
    QString ext = DefaultExt;
    if (ext.startsWith('.'))
        ext.remove(0, 1);
    dlg.setDefaultSuffix(ext);
    // The suffix follows the filter: "*.sin" for its choice.
    const QStringList parts = Filter.split('|');
    // The references stay valid because the dialog lives only inside this function. Choosing "Pak
    // files(*.pak)" gives index 0, parts[1] "*.pak", and suffix "pak"; "*.*" gives "*", which is
    // not all letters or digits, so the suffix is left as it was.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, &parts, &Filter](const QString& F) {
        const QString pattern = parts.value(2 * PipeFilterIndex(Filter, F) + 1).split(';').value(0).trimmed();
        const QString ext = pattern.startsWith("*.") ? pattern.mid(2) : QString();
        // "All Files" keeps the suffix of the choice before it.
        if (!ext.isEmpty() && std::all_of(ext.begin(), ext.end(), [](QChar C) { return C.isLetterOrNumber(); }))
            dlg.setDefaultSuffix(ext);
    });
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    // The index is found again from the filter the dialog ended on, so it matches the filter the
    // user last chose.
    return SavedAs{dlg.selectedFiles().constFirst(), PipeFilterIndex(Filter, dlg.selectedNameFilter())};
}
