#include "session/paksession.h"

#include "platform/keyboard.h"
#include "platform/displayname.h"
#include "platform/prompter.h"
#include "platform/viewer.h"
#include "session/previewloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

namespace {

std::string Bytes(const QByteArray& B)
{
    return B.toStdString();
}

QString Formatted(std::string_view Format, std::initializer_list<pakfiles::MsgArg> Args)
{
    return DisplayName(QByteArray::fromStdString(pakfiles::FormatMessage(Format, Args)));
}

// The entries an extraction command left out, for one box at its end: the
// folder commands run with the Messages pane silenced, and nothing may be
// skipped unseen. Empty when every entry was extracted or declined.
QString SkippedText(const pakfiles::ExtractResult& R)
{
    constexpr size_t kShown = 10;
    // The result names only the first entries of each kind; it counts all.
    const int64_t count = R.SkippedCount();
    if (count == 0)
        return {};
    if (count == 1)
        return Formatted("%s was not extracted: %s", {R.Skipped[0].Name, R.Skipped[0].Reason});
    QString text = Formatted("%d entries were not extracted:", {count});
    for (size_t i = 0; i < R.Skipped.size() && i < kShown; ++i)
        text += "\n" + Formatted("%s: %s", {R.Skipped[i].Name, R.Skipped[i].Reason});
    if (count > int64_t(kShown))
        text += "\n" + Formatted("and %d more", {count - int64_t(kShown)});
    return text;
}

// Minimum time between two passes of the event loop inside a long run: the
// window paints and Esc is seen, without slowing the run down.
constexpr int kPollIntervalMs = 30;

} // namespace

PakSession::PakSession(Prompter& Prompt, Launcher& Launch, SoundPlayer& Player, QObject* Parent)
    : QObject(Parent), prompter_(Prompt), launcher_(Launch), player_(Player),
      pak_(std::make_unique<pakfiles::PakArchive>(*this))
{
    // A limit on the size of files (ulimit -f) would otherwise end the
    // editor in the middle of a write; ignored, the write fails with EFBIG,
    // which the engine recovers from and reports like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // The previews read the pak behind the engine's back: whenever the tree
    // goes or comes back they drop what they hold of the old one.
    previews_ = std::make_unique<PreviewLoader>(*pak_);
    connect(this, &PakSession::TreeReset, previews_.get(), [this] { previews_->Reset(); });
}

PakSession::~PakSession() = default;

// ---------------------------------------------------------------------------
// Engine services

void PakSession::LogMessage(const std::string& Line)
{
    if (pollOnLog_)
        PollEvents(false);
    if (!MessagesEnabled)
        return;
    Log(DisplayName(QByteArray::fromStdString(Line)));
}

void PakSession::Log(const QString& Line)
{
    if (!MessagesEnabled)
        return;
    emit LogLine(Line);
}

void PakSession::Caution(const std::string& Text)
{
    if (Text == lastCaution_)
        return;
    lastCaution_ = Text;
    emit LogLine(DisplayName(QByteArray::fromStdString(Text)));
}

void PakSession::ErrorBox(const std::string& Text)
{
    ErrorBox(DisplayName(QByteArray::fromStdString(Text)));
}

void PakSession::ErrorBox(const QString& Text)
{
    prompter_.ErrorBox(Text);
}

bool PakSession::AskYesNo(const std::string& Text)
{
    return prompter_.YesNo(DisplayName(QByteArray::fromStdString(Text)));
}

void PakSession::PollEvents(bool Force)
{
    if (!Force && lastPoll_.isValid() && lastPoll_.elapsed() < kPollIntervalMs)
        return;
    // Whoever polls is in the middle of work: no input may start a command.
    ++held_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --held_;
    // Esc held down since before the run sends no press the window could
    // see; where the display server can tell, it counts as pressed.
    if (EscapeHeldDown().value_or(false))
        escPressed_ = true;
    lastPoll_.start();
}

bool PakSession::EscapePressed()
{
    PollEvents(false);
    bool pressed = escPressed_;
    escPressed_ = false;
    return pressed;
}

void PakSession::TreeRebuilt()
{
    emit TreeReset(true);
}

void PakSession::Progress(int64_t Done, int64_t Total)
{
    int percent = Total > 0 ? static_cast<int>(std::clamp<int64_t>(Done * 100 / Total, 0, 100)) : 0;
    emit ProgressChanged(percent);
    PollEvents(false);
}

// A typed name is one level of a path: a "/" in it would move the item
// elsewhere. Beyond that the engine's rules for names decide.
bool PakSession::CheckName(const QByteArray& Name, const char* Kind)
{
    const std::string kind(Kind);
    if (Name.contains('/')) {
        ErrorBox(Formatted("%s is not a valid " + kind + " name", {Bytes(Name)}));
        return false;
    }
    if (const std::optional<pakfiles::NameRefusal> fault = pakfiles::NameFault(Bytes(Name))) {
        ErrorBox(Formatted("\"%s\" is not a valid " + kind + " name: %s", {Bytes(Name), fault->Text}));
        return false;
    }
    return true;
}

bool PakSession::CheckDirName(const QByteArray& Name)
{
    return CheckName(Name, "directory");
}

bool PakSession::CheckFileName(const QByteArray& Name)
{
    return CheckName(Name, "file");
}

template <class F> bool PakSession::Guarded(F&& Command)
{
    try {
        Command();
        return true;
    } catch (const std::exception& e) {
        ErrorBox(DisplayName(QByteArray(e.what())));
    }
    return false;
}

void PakSession::ReportSkipped(const pakfiles::ExtractResult& Result)
{
    const QString text = SkippedText(Result);
    if (!text.isEmpty())
        ErrorBox(text);
}

void PakSession::TreeChanging()
{
    emit TreeReset(false);
}

// ---------------------------------------------------------------------------
// The long-run scope

LongRun::LongRun(PakSession& Session, LongRunOptions O) : s_(Session), o_(std::move(O))
{
    if (s_.held_++ == 0) {
        s_.escPressed_ = false;
        emit s_.BusyChanged(true);
    }
    s_.lastPoll_.invalidate();
    if (o_.silent) {
        wasEnabled_ = s_.MessagesEnabled;
        s_.MessagesEnabled = false;
    }
    if (!o_.caption.isNull()) {
        emit s_.BusyShown(o_.caption, o_.animation);
        s_.PollEvents(true);
    }
}

void LongRun::RestoreLog()
{
    if (o_.silent) {
        s_.MessagesEnabled = wasEnabled_;
        o_.silent = false;
    }
}

void LongRun::Done()
{
    RestoreLog();
    if (!o_.caption.isNull())
        emit s_.BusyHidden();
    o_.caption = QString();
}

LongRun::~LongRun()
{
    RestoreLog();
    if (--s_.held_ == 0)
        emit s_.BusyChanged(false);
}

// ---------------------------------------------------------------------------
// Access to the pak for one command

PakAccess::PakAccess(PakSession& Session, Kind K) : s_(Session), kind_(K)
{
    pakfiles::PakArchive& pak = *s_.pak_;
    if (!pak.IsOpen())
        return;
    const char* outcome = K == Kind::Change ? "the change was not made" : "nothing was extracted";
    try {
        pak.HoldLock(pak.PakFileName(), K == Kind::Change);
        locked_ = true;
    } catch (const std::exception& e) {
        // A pak that is gone has been changed too; one in use is left to
        // whoever is using it.
        if (!pakfiles::FileExists(pak.PakFileName()))
            s_.ReloadChanged(outcome, false);
        else
            s_.ErrorBox(DisplayName(QByteArray(e.what())));
        return;
    }
    if (pak.ChangedOnDisk()) {
        s_.ReloadChanged(outcome, false);
        Release();
        return;
    }
    granted_ = true;
}

PakAccess::~PakAccess()
{
    // The engine checks again under its lock before it writes, and refuses
    // a pak that was written without taking the lock; the window must then
    // show what is on disk, not what it had. A command whose changes the
    // engine did not refuse needs no second look.
    if (granted_ && kind_ == Kind::Change && s_.pak_->LastRefusal() != pakfiles::ChangeRefusal::None) {
        try {
            if (s_.pak_->ChangedOnDisk())
                s_.ReloadChanged(nullptr, true);
        } catch (const std::exception&) {
        }
    }
    Release();
}

void PakAccess::Release()
{
    if (locked_)
        s_.pak_->ReleaseLock();
    locked_ = false;
}

void PakSession::ReloadChanged(const char* Outcome, bool Quiet)
{
    const std::string path = pak_->PakFileName();
    const bool loaded = OpenBytes(path);
    if (!loaded)
        emit Closed();
    std::string text = path + " was changed by another program since it was loaded";
    text += loaded ? "; it has been loaded again" : "; it cannot be loaded again";
    if (Outcome)
        text = text + " and " + Outcome;
    const QString shown = DisplayName(QByteArray::fromStdString(text));
    Log(shown);
    if (!Quiet)
        ErrorBox(shown);
}

// ---------------------------------------------------------------------------
// Commands

bool PakSession::Open(const QString& Path)
{
    return OpenBytes(Bytes(QFile::encodeName(Path)));
}

bool PakSession::OpenBytes(const std::string& Path)
{
    pak_->ClosePak();
    int result = pakfiles::kResultRefused;
    bool read = Guarded([&] { result = pak_->OpenPak(Path); });
    if (read && result == pakfiles::kResultMissing)
        ErrorBox(QString("File not found"));
    else if (read && result == pakfiles::kResultRefused)
        ErrorBox(QString("Invalid pak file"));
    if (read && result == pakfiles::kResultOk && Guarded([this] { pak_->RebuildTree(); }))
        return true;
    // Whatever went wrong, no command may touch the file of this Open.
    pak_->ClosePak();
    return false;
}

bool PakSession::NewPak(const QString& Path, pakfiles::PakFormat Format)
{
    Guarded([&] { pak_->CreatePak(Bytes(QFile::encodeName(Path)), Format); });
    return pak_->IsOpen();
}

bool PakSession::ConvertTo(const QString& Out, pakfiles::PakFormat Format)
{
    const std::string out = Bytes(QFile::encodeName(Out));
    const pakfiles::RecordCodec& to = pakfiles::CodecOf(Format);
    pakfiles::ConvertResult result;
    {
        PakAccess access(*this, PakAccess::Kind::Read);
        if (!access)
            return false;
        pakfiles::ConvertOptions options;
        options.Force = true;  // the save dialog asked before it replaced a file
        for (const pakfiles::PakEntry& e : pak_->PakDir())
            if (pakfiles::EntryNameView(e).size() > to.NameSize) {
                int64_t count = 0;
                for (const pakfiles::PakEntry& f : pak_->PakDir())
                    count += pakfiles::EntryNameView(f).size() > to.NameSize ? 1 : 0;
                if (!prompter_.YesNo(QString("%1 names are longer than the %2 bytes of %3. Leave them out?")
                                       .arg(count)
                                       .arg(to.NameSize)
                                       .arg(to.Title)))
                    return false;
                options.SkipLong = true;
                break;
            }
        LongRun run(*this, {QString("Converting to ") + to.Title + " (press esc. to cancel)", Animation::CopyFiles,
                            false});
        if (!Guarded([&] { result = pakfiles::ConvertPak(*pak_, out, Format, options); }))
            return false;
        run.Done();
        for (const std::string& name : result.TooLong)
            LogMessage("Left out " + name + ": the name is too long for " + to.Title);
        if (result.Cancelled)
            return false;
    }
    return OpenBytes(out);
}

void PakSession::Refresh()
{
    // Without an open pak there is nothing to save, and the file of a failed
    // Open must not be written.
    PakAccess access(*this, PakAccess::Kind::Change);
    if (!access)
        return;
    Guarded([this] { pak_->SavePakDir(); });
}

void PakSession::Close()
{
    pak_->ClosePak();
}

void PakSession::ExtractEntry(const QByteArray& FullName)
{
    PakAccess access(*this, PakAccess::Kind::Read);
    pakfiles::ExtractResult result;
    if (access && Guarded([&] { result = pak_->ExtractEntry(Bytes(FullName)); }))
        ReportSkipped(result);
}

void PakSession::ExtractItems(const QList<ItemName>& Items)
{
    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return;
    LongRun run(*this);
    bool cancelled = false;
    pakfiles::ExtractResult result;
    const bool done = Guarded([&] {
        pakfiles::PakArchive::ExtractRun run(*pak_);
        for (const ItemName& item : Items) {
            if (item.Folder)
                result.Add(pak_->ExtractDirectory(Bytes(item.Name), cancelled));
            else
                result.Add(pak_->ExtractEntry(Bytes(item.Name)));
            if (cancelled)
                break;
        }
    });
    if (done)
        ReportSkipped(result);
}

void PakSession::ExtractFolder(const QByteArray& Path)
{
    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return;
    LongRun run(*this, {"Extracting directory " + DisplayName(Path) + " (press esc. to cancel)",
                        Animation::CopyFiles, true});
    bool cancelled = false;
    pakfiles::ExtractResult result;
    // After an error the panel stays until it is clicked.
    if (!Guarded([&] { result = pak_->ExtractDirectory(Bytes(Path), cancelled); }))
        return;
    run.RestoreLog();
    if (cancelled)
        Log("Action cancelled");
    run.Done();
    ReportSkipped(result);
}

void PakSession::ExtractAll()
{
    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return;
    LongRun run(*this, {"Extracting all files (press esc. to cancel)", Animation::CopyFiles, false});
    bool cancelled = false;
    pakfiles::ExtractResult result;
    if (Guarded([&] { result = pak_->ExtractAllEntries(cancelled); })) {
        run.Done();
        ReportSkipped(result);
    }
}

pakfiles::EntrySearch PakSession::FindEntries(const QByteArray& Pattern, bool Full, size_t Limit) const
{
    if (!IsOpen())
        return {};
    const pakfiles::NamePattern pattern(std::string_view(Pattern.constData(), static_cast<size_t>(Pattern.size())));
    return pakfiles::FindEntries(pak_->PakDir(), pattern, Full, Limit);
}

void PakSession::ViewFile(const QByteArray& FullName, const QByteArray& Caption)
{
    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return;
    LongRun run(*this);
    // The lock goes once the copy is made, not when the viewer is done.
    Guarded([&] {
        ::ViewFile(*pak_, Bytes(FullName), Bytes(Caption), prompter_, launcher_, player_,
                   [this] { return EscapePressed(); }, [&] { access.Release(); });
    });
}

void PakSession::OpenHelp(const QString& ExeDir)
{
    ::OpenHelp(ExeDir, prompter_, launcher_);
}

template <class F> std::optional<pakfiles::OpResult> PakSession::ImportBatch(F&& Run)
{
    PakAccess access(*this, PakAccess::Kind::Change);
    if (!access)
        return std::nullopt;
    LongRun run(*this, {"Adding Files to pak", Animation::CopyFiles, false});
    const bool pollWas = pollOnLog_;
    pollOnLog_ = true;
    pakfiles::PakArchive::Import import(*pak_);
    std::optional<pakfiles::OpResult> result;
    try {
        result = Run(import);
    } catch (const std::exception& e) {
        ErrorBox(DisplayName(QByteArray(e.what())));
        // The files stored before the failure have been saved, unless the
        // save failed too.
        if (!import.SaveError().empty())
            ErrorBox(import.SaveError());
    }
    pollOnLog_ = pollWas;
    // After a failure the panel stays until it is clicked.
    if (result)
        run.Done();
    return result;
}

std::optional<pakfiles::OpResult> PakSession::ImportFiles(const QList<QByteArray>& DiskPaths,
                                                          const QList<QByteArray>& PakNames)
{
    const qsizetype count = std::min(DiskPaths.size(), PakNames.size());
    return ImportBatch([&](pakfiles::PakArchive::Import& Import) {
        return Import.Run([&](pakfiles::PakArchive::AddBatch& Batch) {
            for (qsizetype i = 0; i < count; ++i) {
                Batch.AddFile(Bytes(DiskPaths[i]), Bytes(PakNames[i]));
                Progress(i + 1, count);
            }
        });
    });
}

std::optional<pakfiles::OpResult> PakSession::ImportTree(const QByteArray& Folder)
{
    return ImportBatch([&](pakfiles::PakArchive::Import& Import) {
        return Import.Run([&](pakfiles::PakArchive::AddBatch& Batch) { Batch.AddTree(Bytes(Folder), std::string()); });
    });
}

bool PakSession::ImportPaths(const QStringList& DiskPaths, const QByteArray& TargetDir)
{
    if (!pak_->IsOpen() || DiskPaths.isEmpty())
        return false;
    std::vector<std::string> paths;
    for (const QString& p : DiskPaths)
        paths.push_back(Bytes(QFile::encodeName(p)));
    std::vector<pakfiles::ImportPath> items;
    if (!Guarded([&] { items = pakfiles::LookAtImportPaths(paths); }))
        return false;
    // Refused before anything is stored.
    for (const pakfiles::ImportPath& item : items) {
        if (item.Name.empty()) {
            ErrorBox(Formatted("%s: %s; drop the folders in it",
                               {item.Path, pakfiles::SkipReasonText(pakfiles::SkipReason::RootFolder)}));
            return false;
        }
    }
    const auto done = ImportBatch([&](pakfiles::PakArchive::Import& Import) {
        Import.BeforeEach = [&](const pakfiles::ImportPath& Item, size_t, size_t) {
            Log(Formatted(Item.What == pakfiles::ImportPath::Folder ? "Dropped directory %s" : "Dropped file %s",
                          {Item.Path}));
        };
        Import.AfterEach = [&](const pakfiles::ImportPath&, size_t Index, size_t Count) {
            Progress(int64_t(Index + 1), int64_t(Count));
        };
        return Import.Run(items, Bytes(TargetDir));
    });
    return done.has_value();
}

bool PakSession::MoveNames(const QList<QByteArray>& Names, const QByteArray& TargetDir)
{
    if (!pak_->IsOpen())
        return false;
    // The top level has the empty path, which every name begins with: as a
    // folder to move it would take the whole pak along.
    if (Names.contains(QByteArray())) {
        Log("The top level of the pak cannot be moved.");
        return true;
    }
    // A folder dropped on itself or on a folder below it would nest inside
    // itself (a/b/x to a/a/b/x): a slip of the mouse that nothing undoes.
    for (const QByteArray& name : Names) {
        if (name.endsWith('/') && TargetDir.startsWith(name)) {
            Log(Formatted("%s cannot be moved into itself.", {Bytes(name)}));
            return true;
        }
    }
    RenameAndSave(MovesInto(Names, TargetDir));
    return true;
}

// ---------------------------------------------------------------------------
// Deleting, renaming, moving

pakfiles::OpResult PakSession::DeleteItems(const QList<ItemName>& Items)
{
    pakfiles::OpResult result;
    if (Items.isEmpty())
        return result;
    PakAccess access(*this, PakAccess::Kind::Change);
    if (!access)
        return result;
    LongRun run(*this, {"Deleting files, this can take a long time...", Animation::DeleteFile, false});
    // The questions come first, in list order; the files decided on then go
    // with one pass over the pak's tail instead of one pass each.
    std::vector<std::string> doomed;
    for (const ItemName& item : Items) {
        if (item.Folder) {
            Log("Directory's not supported yet.");
            continue;
        }
        if (ConfirmDelete() && !AskYesNo("Are you sure you want to delete " + Bytes(item.Name) + "?"))
            break;
        doomed.push_back(Bytes(item.Name));
        if (EscapePressed())
            break;
    }
    if (!doomed.empty()) {
        // After an error the panel stays until it is clicked.
        if (!Guarded([&] { result = pak_->DeleteEntries(doomed); }))
            return result;
    }
    run.Done();
    Guarded([this] { pak_->RebuildTree(); });
    return result;
}

pakfiles::OpResult PakSession::RenameAndSave(const QList<Rename>& Renames)
{
    pakfiles::OpResult result;
    PakAccess access(*this, PakAccess::Kind::Change);
    if (!access)
        return result;
    Guarded([&] {
        for (const Rename& r : Renames) {
            if (r.Folder) {
                result.Add(pak_->RenameDirectory(Bytes(r.Old), Bytes(r.New)));
                continue;
            }
            // A refusal has had its box or log line from the engine.
            const pakfiles::RenameResult renamed = pak_->RenameEntry(Bytes(r.Old), Bytes(r.New));
            if (renamed.Done)
                ++result.Done;
            else
                result.Skipped.push_back({Bytes(r.Old), renamed.Why});
        }
        pak_->SavePakDir();
    });
    return result;
}

void PakSession::DropNamesOff(const QList<QByteArray>& Names, DropSpot Spot)
{
    if (!pak_->IsOpen())
        return;
    if (Spot == DropSpot::FileItem)
        for (qsizetype i = 0; i < Names.size(); ++i)
            Log("Can't drag to a file.");
    RenameAndSave({});
}

QList<PakSession::Rename> PakSession::MovesInto(const QList<QByteArray>& Names, const QByteArray& TargetDir)
{
    QList<Rename> moves;
    for (const QByteArray& name : Names) {
        const bool folder = name.endsWith('/');
        const QByteArray path = folder ? name.chopped(1) : name;
        // Only "/" separates levels: any other byte belongs to the name.
        const QByteArray base = path.mid(path.lastIndexOf('/') + 1);
        moves.append({folder, name, TargetDir + base + (folder ? "/" : "")});
    }
    return moves;
}

// ---------------------------------------------------------------------------
// The commands that ask for a name

std::optional<QByteArray> PakSession::AskName(const QString& Caption, const QString& Text, const QByteArray& Value)
{
    const QString shown = DisplayName(Value);
    const std::optional<QString> typed = prompter_.InputBox(Caption, Text, shown);
    if (!typed)
        return std::nullopt;
    // A value accepted unchanged keeps its bytes, even where they are no text.
    if (*typed == shown)
        return Value;
    return typed->toUtf8();
}

void PakSession::RenameItem(const QByteArray& Dir, const ShownItem& Item)
{
    if (!pak_->IsOpen())
        return;
    // The caption is the name's last level, byte for byte.
    if (Item.Folder) {
        const std::optional<QByteArray> name = AskName("Rename", "Enter the new directory name.", Item.Caption);
        if (!name || !CheckDirName(*name))
            return;
        RenameAndSave({{true, Dir + Item.Caption + "/", Dir + *name + "/"}});
    } else {
        const std::optional<QByteArray> name = AskName("Rename", "Enter the new file name.", Item.Caption);
        if (!name || !CheckFileName(*name))
            return;
        RenameAndSave({{false, Item.FullName, Dir + *name}});
    }
}

void PakSession::MoveToNewDir(const QByteArray& Dir, const QList<ShownItem>& Items)
{
    if (Items.isEmpty() || !pak_->IsOpen())
        return;
    const std::optional<QByteArray> name = AskName("Move to new directory", "Enter the new directory name.", "NewDir");
    if (!name)
        return;
    QList<Rename> moves;
    for (const ShownItem& item : Items) {
        // Asked once per item: a refused name shows its box for each.
        if (!CheckDirName(*name))
            continue;
        if (item.Folder)
            moves.append({true, Dir + item.Caption + "/", Dir + *name + "/" + item.Caption + "/"});
        else
            moves.append({false, item.FullName, Dir + *name + "/" + item.Caption});
    }
    // A single item whose name was refused ends the command; the move of a
    // selection of several writes the directory in any case.
    if (!moves.isEmpty() || Items.size() > 1)
        RenameAndSave(moves);
}

std::optional<QByteArray> PakSession::AskNewFolder(const QByteArray& Dir)
{
    const std::optional<QString> name =
        prompter_.InputBox(Dir.isEmpty() ? QString("Add dir to /") : "Add dir to " + DisplayName(Dir),
                           "Enter the name for the new directory", "NewDir");
    if (!name)
        return std::nullopt;
    const QByteArray bytes = name->toUtf8();
    if (!CheckDirName(bytes))
        return std::nullopt;
    return Dir + bytes + "/";
}
