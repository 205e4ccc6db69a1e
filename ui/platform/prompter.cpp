#include "platform/prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>

QString QtFilterFromPipes(const QString& PipeFilter)
{
    // "Text|patterns|Text|patterns": pairs of a description and its patterns.
    const QStringList parts = PipeFilter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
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
    QString name = QFileDialog::getOpenFileName(parent_, Title, QString(), QtFilterFromPipes(Filter));
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> QtPrompter::SaveFileName(const QString& Title, const QString& Filter, const QString& DefaultExt)
{
    std::optional<SavedAs> saved = SaveFileNameAs(Title, Filter, DefaultExt);
    if (!saved)
        return std::nullopt;
    return saved->Name;
}

std::optional<QString> QtPrompter::FolderName(const QString& Title)
{
    const QString folder = QFileDialog::getExistingDirectory(parent_, Title);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<Prompter::SavedAs> QtPrompter::SaveFileNameAs(const QString& Title, const QString& Filter,
                                                            const QString& DefaultExt)
{
    const QStringList filters = QtFilterFromPipes(Filter).split(";;");
    QFileDialog dlg(parent_, Title, QString(), filters.join(";;"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    QString ext = DefaultExt;
    if (ext.startsWith('.'))
        ext.remove(0, 1);
    dlg.setDefaultSuffix(ext);
    // The suffix follows the filter: "*.sin" for its choice.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString& F) {
        const qsizetype star = F.indexOf("(*.");
        const QString ext = star >= 0 ? F.mid(star + 3, F.indexOf(')', star) - star - 3) : QString();
        // "All Files" keeps the suffix of the choice before it.
        if (!ext.isEmpty() && std::all_of(ext.begin(), ext.end(), [](QChar C) { return C.isLetterOrNumber(); }))
            dlg.setDefaultSuffix(ext);
    });
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return SavedAs{dlg.selectedFiles().constFirst(), std::max<int>(0, int(filters.indexOf(dlg.selectedNameFilter())))};
}
