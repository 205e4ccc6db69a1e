// varnex: the editor. Builds the window and its dialogs and runs the event
// loop. "varnex PATH" opens that pak at start-up as Open would.
#include "dialogs/aboutu.h"
#include "helptext.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "dialogs/findu.h"
#include "frame/mainu.h"
#include "dialogs/optu.h"
#include "frame/screenshots.h"
#include "platform/fileicons.h"
#include "platform/prompter.h"
#include "platform/tempfolders.h"
#include "platform/viewer.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before the window system is reached, so it works anywhere.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(varnexhelp::HelpOf(varnexhelp::EditorText()).c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(varnexhelp::VersionOf(varnexhelp::EditorText()).c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Varnex");
    // Ties the window to its desktop entry (icon and name on Wayland).
    QGuiApplication::setDesktopFileName("varnex");
    // What a killed or crashed run left in the temporary folder goes now; a
    // termination signal ends this run as Exit does, which removes this
    // run's folders on the way out.
    RemoveStaleTempFolders(QDir::tempPath());
    QuitOnTerminationSignals([](int Signal) { QCoreApplication::exit(128 + Signal); });

    // What the window talks to: the desktop's boxes and dialogs (over the
    // window, once it is there), viewers, sound and icons. They outlive the
    // window.
    QtPrompter prompter(nullptr);
    DesktopLauncher launcher;
    QtSoundPlayer player;
    ThemeIconSource icons;
    MainFormDeps deps;
    deps.prompter = &prompter;
    deps.launcher = &launcher;
    deps.player = &player;
    deps.icons = &icons;

    // The window and its dialogs, which it shows; the window goes last and
    // takes its dialogs with it.
    auto* main = new TMainForm(deps);
    prompter.SetParent(main);
    MainDialogs dialogs;
    dialogs.about = new TAboutBox(main);
    dialogs.addFiles = new TAddForm(main, &main->Session().Prompt());
    dialogs.options = new TOptionsForm(main->Session().Store(), main);
    dialogs.addDirTree = new TAddDirForm(main);
    dialogs.find = new TFindForm(main);
    main->SetDialogs(dialogs);

    const QStringList args = QApplication::arguments();
    main->show();
    if (args.size() > 1)
        main->OpenPakFile(args.at(1));

    // Pictures for the documentation, when asked for through the environment.
    const QString shots = qEnvironmentVariable("VARNEX_SCREENSHOTS");
    if (!shots.isEmpty())
        QTimer::singleShot(300, main, [main, shots] { QCoreApplication::exit(TakeScreenshots(*main, shots)); });

    int rc = app.exec();
    delete main;
    return rc;
}
