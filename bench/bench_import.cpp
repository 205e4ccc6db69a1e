// The directory-tree import through the window's own code path on the
// offscreen platform: the dialog's OK, the busy panel, the Messages pane
// and the rebuilt views, as the user meets them. Prints the best wall time
// in seconds; scripts/bench sets it beside `varnex-cli add` of the same tree.
//   bench_import PAK TREE RUNS   (PAK is created afresh before each run)
#include "dialogs/adddiru.h"
#include "dialogs/folderchooser.h"
#include "frame/mainu.h"
#include "windowstubs.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using benchutil::NoIcons;
using benchutil::NoLauncher;
using benchutil::NoPlayer;
using benchutil::SilentPrompter;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_import PAK TREE RUNS\n");
        return 2;
    }
    const QString pak = QString::fromLocal8Bit(argv[1]);
    const QString tree = QString::fromLocal8Bit(argv[2]);
    const int runs = std::max(1, std::atoi(argv[3]));
    int n = 1;
    QApplication app(n, argv);
    SilentPrompter prompter;
    NoIcons icons;
    NoLauncher launcher;
    NoPlayer player;
    MainFormDeps d;
    d.prompter = &prompter;
    d.launcher = &launcher;
    d.player = &player;
    d.icons = &icons;
    d.settingsPath = pak + ".ini";
    TMainForm main(d);
    main.resize(900, 600);
    main.show();
    auto* form = new TAddDirForm(&main);
    MainDialogs dialogs;
    dialogs.addDirTree = form;
    main.SetDialogs(dialogs);
    form->DirectoryListBox1->SetDirectory(tree);

    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(pak);
        if (!main.Session().NewPak(pak) || !main.OpenPakFile(pak))
            return 1;
        QCoreApplication::processEvents();
        const auto t0 = std::chrono::steady_clock::now();
        QTimer::singleShot(0, form, [form] { form->BitBtn1->click(); });
        main.Actions().ImportAllBtn->trigger();
        QCoreApplication::processEvents();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        best = std::min(best, took.count());
    }
    std::printf("%.3f\n", best);
    QFile::remove(pak);
    QFile::remove(pak + ".ini");
    return 0;
}
