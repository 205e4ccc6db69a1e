// Drags out to other programs: the files a drop asks for are extracted then,
// by the engine's extraction, into a private folder of the session.
#include "session/paksession.h"

#include "platform/displayname.h"
#include "platform/tempfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

std::string Bytes(const QByteArray& B)
{
    return B.toStdString();
}

// Every file below the folder at Path, in the order and by the rules of
// ExtractDirectory: a folder hidden by a file of its name is left out.
void FilesBelow(const pakfiles::TDirTreeItem* First, std::string_view Path,
                std::vector<const pakfiles::PakEntry*>& Out)
{
    pakfiles::WalkFolder(First, Path, [&Out](const pakfiles::FolderStep& Step) {
        if (Step.What == pakfiles::FolderStep::File)
            Out.push_back(Step.Item->Entry);
        return true;
    });
}

// The extraction folder of the pak for the length of one drop.
class ExtractRootFor {
public:
    ExtractRootFor(pakfiles::PakArchive& Pak, std::string Folder) : pak_(Pak), old_(Pak.ExtractRoot())
    {
        pak_.SetExtractRoot(std::move(Folder));
    }
    ~ExtractRootFor() { pak_.SetExtractRoot(old_); }

private:
    pakfiles::PakArchive& pak_;
    std::string old_;
};

} // namespace

QString PakSession::DragFolder() const
{
    return dragRoot_ ? dragRoot_->path() : QString();
}

QStringList PakSession::ExtractForDrag(const QList<QByteArray>& Names)
{
    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return {};

    // The files the drop gets, in the order the items were dragged; the top
    // level (an empty path) is no item of its own.
    std::vector<const pakfiles::PakEntry*> files;
    QList<QByteArray> items;
    for (const QByteArray& name : Names) {
        if (name.isEmpty() || name == "/")
            continue;
        if (name.endsWith('/')) {
            pakfiles::TDirTreeItem* first = pak_->FindDirItems(Bytes(name), pak_->DirTree().SubItems);
            if (!first)
                continue;
            FilesBelow(first, Bytes(name), files);
        } else if (const pakfiles::PakEntry* e = pak_->FindEntry(Bytes(name))) {
            files.push_back(e);
        } else {
            continue;
        }
        items << name;
    }
    int64_t total = 0;
    for (const pakfiles::PakEntry* e : files)
        total += std::max<int64_t>(e->FileLen, 0);

    if (!dragRoot_) {
        // Readable by the user only, as the copies Play/View makes: nobody
        // else can plant a file or a link where a drop will look.
        const QString temp = QDir::tempPath();
        auto root = std::make_unique<QTemporaryDir>(PrivateTempTemplate(temp, "drag"));
        if (temp.isEmpty() || !root->isValid()) {
            ErrorBox(DisplayName(QFile::encodeName("Cannot create a temporary folder in " + temp + ": "
                                                   + root->errorString())));
            return {};
        }
        dragRoot_ = std::move(root);
    }
    // A folder per drag: a program that took the files of an earlier drop
    // may still be copying them, or have moved them away.
    const QString folder = QDir(dragRoot_->path()).filePath(QString::number(++drags_));
    if (!QDir().mkpath(folder)) {
        ErrorBox("Cannot create a temporary folder " + folder);
        return {};
    }

    LongRunOptions options;
    options.silent = true;
    if (total > kBusyDragBytes)
        options.caption = "Extracting the dragged files (press esc. to cancel)";
    LongRun run(*this, options);
    bool cancelled = false;
    QStringList paths;
    try {
        const ExtractRootFor root(*pak_, Bytes(QFile::encodeName(folder)));
        pakfiles::ExtractResult result;
        {
            pakfiles::PakArchive::ExtractRun extractRun(*pak_);
            int64_t done = 0;
            for (const pakfiles::PakEntry* e : files) {
                // The record stays where it is: reading the pak changes no record.
                result.Add(pak_->ExtractEntry(std::string(pakfiles::EntryNameView(*e))));
                done += std::max<int64_t>(e->FileLen, 0);
                if (!options.caption.isNull())
                    Progress(done, total);
                if (EscapePressed()) {
                    cancelled = true;
                    break;
                }
            }
        }
        if (!cancelled) {
            for (const QByteArray& item : items) {
                QByteArray name = item;
                if (name.endsWith('/'))
                    name.chop(1);
                const std::optional<std::string> target = pak_->ExtractTarget(Bytes(name));
                // What was left out has had its box; the drop gets the rest.
                const QString path = target ? QFile::decodeName(QByteArray::fromStdString(*target)) : QString();
                if (!path.isEmpty() && QFileInfo::exists(path) && !paths.contains(path))
                    paths << path;
            }
            run.Done();
            ReportSkipped(result);
        }
    } catch (const std::exception& e) {
        QDir(folder).removeRecursively();
        ErrorBox(DisplayName(QByteArray(e.what())));
        return {};
    }
    if (cancelled) {
        QDir(folder).removeRecursively();
        run.RestoreLog();
        Log("Action cancelled");
        run.Done();
        return {};
    }
    return paths;
}
