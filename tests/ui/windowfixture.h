// A main window for the tests: scripted boxes, no desktop services, and a
// settings file in a temporary folder.
#pragma once

#include "dialogs/aboutu.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "dialogs/findu.h"
#include "platform/fileicons.h"
#include "frame/filelistview.h"
#include "frame/mainu.h"
#include "frame/messagespane.h"
#include "dialogs/optu.h"
#include "models/pakmodels.h"
#include "scriptedprompter.h"
#include "testutil.h"
#include "platform/viewer.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>

#include <memory>

struct NoIcons : IconSource {
    QIcon IconForExtension(const QString&) override { return {}; }
};

struct RecordingLauncher : Launcher {
    QStringList Opened;
    Result Open(const QString& Path) override
    {
        Opened << Path;
        return Result::Ok;
    }
};

// Records the contents of each file it is asked to play.
struct RecordingPlayer : SoundPlayer {
    QList<QByteArray> Played;
    void Play(const QString& Path, const std::function<bool()>&) override
    {
        QFile f(Path);
        Played << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    // The samples started from memory, as "RATE/CHANNELS" and the bytes; and
    // how often Stop was called.
    QStringList StartedFormats;
    QList<QByteArray> Started;
    int Stops = 0;
    // False plays as a machine without a sound output.
    bool HasOutput = true;
    bool Start(const QByteArray& Pcm, int Rate, int Channels) override
    {
        StartedFormats << QString("%1/%2").arg(Rate).arg(Channels);
        Started << Pcm;
        return HasOutput;
    }
    void Stop() override { ++Stops; }
};

struct Window {
    testutil::TempDir Dir;
    ScriptedPrompter Prompt;
    ScriptedPrompter* Active;  // the one the window asks
    NoIcons Icons;
    RecordingLauncher Launch;
    RecordingPlayer Player;
    std::unique_ptr<TMainForm> Main;
    TOptionsForm* Options = nullptr;

    explicit Window(const QString& SettingsPath = QString(), ScriptedPrompter* OtherPrompter = nullptr)
        : Active(OtherPrompter ? OtherPrompter : &Prompt)
    {
        MainFormDeps d;
        d.prompter = Active;
        d.launcher = &Launch;
        d.player = &Player;
        d.icons = &Icons;
        d.settingsPath = SettingsPath.isEmpty() ? QString::fromStdString(Dir / "varnex.ini") : SettingsPath;
        Main = std::make_unique<TMainForm>(d);
        // The dialogs, as the program builds them at start-up.
        MainDialogs dialogs;
        dialogs.about = new TAboutBox(Main.get());
        dialogs.addFiles = new TAddForm(Main.get(), Active);
        dialogs.options = Options = new TOptionsForm(Main->Session().Store(), Main.get());
        dialogs.addDirTree = new TAddDirForm(Main.get());
        dialogs.find = new TFindForm(Main.get());
        Main->SetDialogs(dialogs);
    }

    std::string PakPath() const { return Dir / "test.pak"; }

    // Writes the pak and opens it through the Open command.
    void OpenPak(const testutil::PakBuilder& Pak)
    {
        Pak.WriteTo(PakPath());
        OpenPath(PakPath());
    }
    void OpenPath(const std::string& Path)
    {
        Active->FileAnswers.enqueue(QString::fromStdString(Path));
        Acts().Open1->trigger();
    }

    const MainActions& Acts() const { return Main->Actions(); }
    // A control of the window by its object name.
    template <class T> T* Child(const char* Name) const
    {
        T* c = Main->findChild<T*>(Name);
        Q_ASSERT(c);
        return c;
    }
    TFileListView& List() const { return *Child<TFileListView>("ListView1"); }
    QTreeView& Tree() const { return *Child<QTreeView>("TreeView1"); }
    FolderModel& Folders() const { return *qobject_cast<FolderModel*>(Tree().model()); }
    // The caption line of the busy panel.
    QLabel* BusyLabel() const { return Child<QFrame>("BusyPanel")->findChild<QLabel*>("Label1"); }
    PakSession& Session() const { return Main->Session(); }
    // The node "/" and the I-th folder node below Parent.
    QModelIndex Root() const { return Folders().Root(); }
    QModelIndex Child(const QModelIndex& Parent, int I) const { return Folders().index(I, 0, Parent); }

    // Captions of the list in order, as raw bytes.
    QList<QByteArray> Captions() const
    {
        QList<QByteArray> out;
        for (int r = 0; r < List().Count(); ++r)
            out << List().Caption(r);
        return out;
    }
    int Row(const QByteArray& Caption) const
    {
        for (int r = 0; r < List().Count(); ++r)
            if (List().Caption(r) == Caption)
                return r;
        return -1;
    }
    void Select(std::initializer_list<const char*> CaptionsToSelect)
    {
        List().Selection()->clearSelection();
        for (const char* c : CaptionsToSelect)
            List().SetSelected(Row(c), true);
    }
    // The lines of the Messages pane after "Messages:".
    QStringList LogLines() const
    {
        QStringList lines = Child<TMessagesPane>("Memo1")->Text().split('\n');
        lines.removeFirst();
        return lines;
    }
    // An Esc press waiting in the queue, as if the user hit it just now.
    void PostEsc() const
    {
        QCoreApplication::postEvent(List().ActiveView(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
    bool Exists(const std::string& Rel) const { return pakfiles::FileExists(Dir / Rel); }
};
