// The open pak and every command on it, with explicit arguments: the window,
// a key, a drop from the file manager and a drag between the views all end in
// the same call here. The session is the engine's way to the user: it asks
// through the prompter, answers the confirmation options from its settings,
// and reports to the window by signals (a log line, the tree rebuilt, the
// busy panel, progress). It builds no widget.
#pragma once

#include "pakfiles.h"
#include "session/settingsstore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Launcher;
class PreviewLoader;
class Prompter;
class QEvent;
class QTemporaryDir;
class SoundPlayer;
namespace pakpreview { struct Sound; }

class PakSession : public QObject, public pakfiles::PakServices {
    Q_OBJECT
public:
    enum class Animation { CopyFiles, DeleteFile };

    PakSession(Prompter& Prompt, Launcher& Launch, SoundPlayer& Player, QObject* Parent = nullptr);
    ~PakSession() override;

    pakfiles::PakArchive& Pak() { return *pak_; }
    const pakfiles::PakArchive& Pak() const { return *pak_; }
    Prompter& Prompt() { return prompter_; }
    bool IsOpen() const { return pak_->IsOpen(); }

    // The seven settings; the confirmation answers come from here.
    SettingsStore& Store() { return store_; }
    const Settings& Options() const { return store_.Get(); }

    // --- engine services
    void LogMessage(const std::string& Line) override;
    void ErrorBox(const std::string& Text) override;
    // Shown once for the pak it is about, even in a quiet run, not again
    // each time the pak is read after a change.
    void Caution(const std::string& Text) override;
    bool AskYesNo(const std::string& Text) override;
    bool ConfirmDelete() override { return store_.Get().ConfirmDelete; }
    bool ConfirmOverwrite() override { return store_.Get().ConfirmOverwrite; }
    bool ConfirmUpdate() override { return store_.Get().ConfirmUpdate; }
    bool EscapePressed() override;
    // The engine is about to change the records or free the tree: the
    // views let go of them (TreeReset with Open false).
    void TreeChanging() override;
    void TreeRebuilt() override;
    void Progress(int64_t Done, int64_t Total) override;

    // --- services of the window layer
    // A line for the Messages pane while MessagesEnabled is set.
    void Log(const QString& Line);
    void ErrorBox(const QString& Text);
    // A name typed for a folder or a file: one level, kept to the engine's
    // rules for names (NameFault). False after an error box that says why.
    bool CheckDirName(const QByteArray& Name);
    bool CheckFileName(const QByteArray& Name);
    bool MessagesEnabled = true;

    // While a long run goes on, input to the program's windows is held back
    // except Esc, which cancels the run.
    bool Busy() const { return held_ > 0; }
    void EscapeSeen() { escPressed_ = true; }
    // True when Event, bound for one of the program's windows, is held back
    // now: a key, a click, a wheel turn, a touch, a context menu, a drag or a
    // shortcut while Busy. Esc is noted as it goes (EscapeSeen).
    bool HoldsBack(QEvent& Event);

    // --- commands
    // Closes the open pak and opens Path; true when a pak is open afterwards.
    bool Open(const QString& Path);
    // Creates an empty pak of the layout Format at Path and opens it; true
    // when it is open.
    bool NewPak(const QString& Path, pakfiles::PakFormat Format = pakfiles::PakFormat::Records72);
    // Writes the open pak's entries as a new pak of the layout Format at Out
    // (replaced whole) behind the busy panel, asking first whether to leave
    // out names too long for it, then opens the new pak. True when it is
    // open.
    bool ConvertTo(const QString& Out, pakfiles::PakFormat Format);
    // Writes the header and directory again (nothing without an open pak).
    void Refresh();
    // Closes the pak; the views are told to show nothing.
    void Close();

    void ExtractEntry(const QByteArray& FullName);
    // One selected item of the list: a file by its full name, or a folder by
    // its path ending in "/".
    struct ItemName {
        bool Folder;
        QByteArray Name;
    };
    // Extracts the items in order; Esc inside a folder ends the whole run.
    void ExtractItems(const QList<ItemName>& Items);
    // Extracts one folder silently behind the busy panel; reports a cancel.
    void ExtractFolder(const QByteArray& Path);
    void ExtractAll();
    // "Find in pak": the records whose names (or full names) match Pattern,
    // in directory order; the first Limit are kept, all are counted. It
    // looks at the directory in memory only.
    pakfiles::EntrySearch FindEntries(const QByteArray& Pattern, bool Full, size_t Limit) const;
    // "Play/View" of a file item: FullName its entry, Caption its short name.
    void ViewFile(const QByteArray& FullName, const QByteArray& Caption);
    void OpenHelp(const QString& ExeDir);

    // --- seeing inside entries
    // The preview pane's and the thumbnails' reader; it lets go of
    // everything when the tree is reset.
    PreviewLoader& Previews() { return *previews_; }
    // The pane's Play and Stop: the sound from memory, through the player
    // that Play/View uses.
    void PlaySound(const pakpreview::Sound& Sound);
    void StopSound();
    // "Save picture as PNG...": one picture to a file asked for in a save
    // dialog, several to a folder asked for, each as its name with ".png".
    // Level is the mip level shown (a picture with fewer levels gives its
    // last), the palette the one chosen for the pak. Every picture not
    // written is reported, with why; the count written is returned.
    int SavePicturesAsPng(const QList<QByteArray>& FullNames, int Level);

    // A drag out to another program, asked for its files at the drop: the
    // items (files by full name, folders by path ending in "/", with
    // everything below them) are extracted below a folder of this drag's
    // own inside the session's private drag folder (mode 0700, removed with
    // the session). More than kBusyDragBytes show the busy panel with its
    // progress, and Esc cancels. The local paths of the dragged items, in
    // order; none after a cancel or an error.
    QStringList ExtractForDrag(const QList<QByteArray>& Names);
    static constexpr int64_t kBusyDragBytes = int64_t(100) << 20;
    // The private folder of the drags ("" before the first).
    QString DragFolder() const;

    // Drops: disk files and folders to import into the pak folder TargetDir,
    // and pak names (files, or folders ending in "/") to move there. True
    // when the drop was taken.
    virtual bool ImportPaths(const QStringList& DiskPaths, const QByteArray& TargetDir);
    virtual bool MoveNames(const QList<QByteArray>& Names, const QByteArray& TargetDir);

    // Imports (the engine's PakArchive::Import). Each runs behind the busy
    // panel "Adding Files to pak" and writes the directory once at its end,
    // also after a failure that left the pak open and writable, so that
    // what was stored before it stays in the pak. What the batch did when it
    // ran to its end and the directory was written (files refused on the
    // way have had their boxes); nothing after an error.
    // DiskPaths[i] stored under PakNames[i], in order (the add-files dialog).
    std::optional<pakfiles::OpResult> ImportFiles(const QList<QByteArray>& DiskPaths,
                                                  const QList<QByteArray>& PakNames);
    // The contents of a disk folder into the top level (the directory-tree dialog).
    std::optional<pakfiles::OpResult> ImportTree(const QByteArray& Folder);

    // --- deleting, renaming, moving
    // The delete walk over the selected items: folders are skipped with a
    // line, each file may be confirmed (No ends the walk, Esc ends it after
    // the file in hand); then every file decided on goes in one pass. The
    // result is the delete's (nothing done when the walk chose no file).
    pakfiles::OpResult DeleteItems(const QList<ItemName>& Items);
    // One rename of the in-memory directory: a file by its full name, or
    // every entry below a folder path (both paths end in "/").
    struct Rename {
        bool Folder;
        QByteArray Old, New;
    };
    // Runs the renames in order, then writes the directory once (also when
    // there is none); the views then show the top level. Done counts the
    // entries renamed; those that kept their names are skipped.
    pakfiles::OpResult RenameAndSave(const QList<Rename>& Renames);
    // One item of the folder shown, as the commands that ask for a name take
    // it: its caption (the name's last level, byte for byte) and, for a
    // file, its full name.
    struct ShownItem {
        bool Folder;
        QByteArray Caption;
        QByteArray FullName;
    };
    // "Rename": asks for the new name of Item in the folder Dir, checks it
    // and renames.
    void RenameItem(const QByteArray& Dir, const ShownItem& Item);
    // "Move to new directory": asks once for the name of a sub-folder of Dir
    // and moves the items into it.
    void MoveToNewDir(const QByteArray& Dir, const QList<ShownItem>& Items);
    // "Add to new directory": asks for the name of a new sub-folder of Dir
    // and checks it; the new folder's path, or nullopt on Cancel or a
    // refused name.
    std::optional<QByteArray> AskNewFolder(const QByteArray& Dir);
    // Where a drag of pak names from the views ended: on a folder (moved
    // there by MoveNames), on no item (nothing moves, the directory is
    // written), or on a file item of the list (one refusal line per name).
    enum class DropSpot { Nowhere, FileItem };
    virtual void DropNamesOff(const QList<QByteArray>& Names, DropSpot Spot);
    // The renames that move Names (files by full name, folders by path
    // ending in "/") into the folder TargetDir.
    static QList<Rename> MovesInto(const QList<QByteArray>& Names, const QByteArray& TargetDir);

signals:
    void LogLine(const QString& Line);
    // The directory tree was built again (the views show the top level), or
    // dropped (Open is false: the views show nothing).
    void TreeReset(bool Open);
    void BusyShown(const QString& Caption, PakSession::Animation Anim);
    void BusyHidden();
    void ProgressChanged(int Percent);
    void BusyChanged(bool Busy);
    // The pak was closed without the window asking: another program changed
    // it and it could not be loaded again.
    void Closed();

private:
    std::string lastCaution_;
    friend class LongRun;
    friend class PakAccess;
    // CheckDirName and CheckFileName; Kind is "directory" or "file".
    bool CheckName(const QByteArray& Name, const char* Kind);
    // The input box for a name, pre-filled with Value; nullopt on Cancel. A
    // value accepted unchanged keeps its bytes, even where they are no text.
    std::optional<QByteArray> AskName(const QString& Caption, const QString& Text, const QByteArray& Value);
    // Loads the pak again after another program changed it, shows it, and
    // says so in the Messages pane and (unless Quiet) in a box; Outcome says
    // what became of the command.
    void ReloadChanged(const char* Outcome, bool Quiet);
    // Open with the path as the engine holds it, byte for byte.
    bool OpenBytes(const std::string& Path);
    // Runs a command; an engine error ends it and is shown in an error box.
    template <class F> bool Guarded(F&& Command);
    void PollEvents(bool Force);
    // An error box naming the entries an extraction command left out.
    void ReportSkipped(const pakfiles::ExtractResult& Result);
    // One import: Run runs the engine's import it is given, which writes
    // the directory once; its failure is shown here.
    template <class F> std::optional<pakfiles::OpResult> ImportBatch(F&& Run);

    Prompter& prompter_;
    Launcher& launcher_;
    SoundPlayer& player_;
    std::unique_ptr<pakfiles::PakArchive> pak_;
    std::unique_ptr<PreviewLoader> previews_;
    SettingsStore store_;
    int held_ = 0;
    bool escPressed_ = false;
    QElapsedTimer lastPoll_;
    std::unique_ptr<QTemporaryDir> dragRoot_;
    int drags_ = 0;
    // The folder pictures were last saved into, for this run of the program.
    QString pictureFolder_;
    // Set during an import, whose only sign of each file is its log line:
    // the window paints between files.
    bool pollOnLog_ = false;
};

// The span of one long run: input held back (Esc still seen), optionally the
// busy panel and a silenced log. The log comes back and input is released
// however the run ends; the panel is hidden only by Done(), so after an
// error it stays until the user clicks it.
struct LongRunOptions {
    QString caption;  // null: no busy panel
    PakSession::Animation animation = PakSession::Animation::CopyFiles;
    bool silent = false;  // MessagesEnabled cleared for the run
};

class LongRun {
public:
    explicit LongRun(PakSession& Session) : LongRun(Session, LongRunOptions()) {}
    LongRun(PakSession& Session, LongRunOptions O);
    ~LongRun();
    LongRun(const LongRun&) = delete;
    LongRun& operator=(const LongRun&) = delete;
    // The log speaks again (for a closing line of the run).
    void RestoreLog();
    // The run ended normally: the log speaks again and the panel goes.
    void Done();

private:
    PakSession& s_;
    LongRunOptions o_;
    bool wasEnabled_ = true;
};

// The entry of every command that reads stored data or changes the pak. While
// the window is idle it holds no lock, so another program may have changed
// the pak since it was loaded: the command takes the pak's lock (shared to
// read, exclusive to change) for as long as it runs and, under it, makes sure
// the pak on disk is still the one loaded. When it is not, the pak is loaded
// again and shown, the user is told, and the command must not run. A change
// that the engine refused because the pak was written behind the lock's back
// is answered the same way when the command ends.
class PakAccess {
public:
    enum class Kind { Read, Change };
    PakAccess(PakSession& Session, Kind K);
    ~PakAccess();
    PakAccess(const PakAccess&) = delete;
    PakAccess& operator=(const PakAccess&) = delete;
    // False when the command must not run (no pak, in use, changed).
    explicit operator bool() const { return granted_; }
    // Lets the lock go before the command ends (a viewer keeps its copy).
    void Release();

private:
    PakSession& s_;
    Kind kind_;
    bool granted_ = false;
    bool locked_ = false;
};
