#include "frame/screenshots.h"

#include "dialogs/aboutu.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "frame/mainu.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <QTreeView>

#include <utility>

namespace {

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(40);
    }
}

bool Save(QWidget& W, const QString& Path)
{
    Settle();
    return W.grab().save(Path, "PNG");
}

} // namespace

int TakeScreenshots(TMainForm& Main, const QString& Folder)
{
    QDir().mkpath(Folder);
    int failed = 0;
    Main.SetViewStyle(3);
    failed += !Save(Main, Folder + "/varnex-top.png");

    // The deepest folder on the first branch shows the tree best.
    if (auto* tree = Main.findChild<QTreeView*>("TreeView1"); tree && tree->model()) {
        QAbstractItemModel& folders = *tree->model();
        QModelIndex node = folders.index(0, 0);
        while (node.isValid() && folders.rowCount(node) > 0)
            node = folders.index(0, 0, node);
        if (node.isValid())
            tree->setCurrentIndex(node);
    }
    failed += !Save(Main, Folder + "/varnex-folder.png");

    const MainDialogs& dialogs = Main.Dialogs();
    if (dialogs.about) {
        dialogs.about->show();
        failed += !Save(*dialogs.about, Folder + "/varnex-about.png");
        dialogs.about->hide();
    }
    // The import dialogs as they first come up: in the working folder.
    for (auto [dialog, file] : {std::pair<QWidget*, const char*>{dialogs.addFiles, "varnex-add.png"},
                                {dialogs.addDirTree, "varnex-adddir.png"}}) {
        if (!dialog)
            continue;
        dialog->show();
        failed += !Save(*dialog, Folder + "/" + file);
        dialog->hide();
    }
    return failed;
}
