/*
 * Saves a fixed series of PNG pictures of the main window and its dialogs into Folder, which it
 * creates first, and returns how many saves failed. Each picture waits for the event loop to
 * settle. The steps run in order on one window and change its view style, tree selection, size and
 * preview width; only the window size is restored.
 */
#include "frame/screenshots.h"

#include "dialogs/aboutu.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "frame/filelistview.h"
#include "frame/mainu.h"
#include "frame/previewpane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QThread>
#include <QTreeView>

#include <utility>

namespace {

void Settle()
{
    // About 200 ms: five rounds of pending events, each followed by a 40 ms pause, so that queued
    // layouts and paints are done before the grab.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(40);
    }
}

bool Save(QWidget& W, const QString& Path)
{
    Settle();
    // grab renders the widget into a pixmap; a false result from save counts as one failure.
    return W.grab().save(Path, "PNG");
}

} // namespace

int TakeScreenshots(TMainForm& Main, const QString& Folder)
{
    QDir().mkpath(Folder);
    int failed = 0;
    Main.SetViewStyle(3);
    // Each failed save adds 1, since the bool converts to 0 or 1.
    failed += !Save(Main, Folder + "/varnex-top.png");

    // The deepest folder on the first branch shows the tree best.
    if (auto* tree = Main.findChild<QTreeView*>("TreeView1"); tree && tree->model()) {
        QAbstractItemModel& folders = *tree->model();
        // Follows the first child down from the first top-level folder until it reaches a folder
        // with no children.
        QModelIndex node = folders.index(0, 0);
        while (node.isValid() && folders.rowCount(node) > 0)
            node = folders.index(0, 0, node);
        if (node.isValid())
            tree->setCurrentIndex(node);
    }
    failed += !Save(Main, Folder + "/varnex-folder.png");

    // The preview pane on the sample's brick texture, in a window wide
    // enough for the list beside it.
    auto* tree = Main.findChild<QTreeView*>("TreeView1");
    auto* list = Main.findChild<TFileListView*>("ListView1");
    auto* pane = Main.findChild<TPreviewPane*>("PreviewPane");
    if (tree && tree->model() && list && pane) {
        QAbstractItemModel& folders = *tree->model();
        const QModelIndex root = folders.index(0, 0);
        // Every child of the first folder named "pics" is made current in turn, and the last one
        // found stays current.
        for (int i = 0; i < folders.rowCount(root); ++i)
            if (folders.index(i, 0, root).data().toString() == "pics")
                tree->setCurrentIndex(folders.index(i, 0, root));
        const QSize was = Main.size();
        Main.resize(920, 560);
        Main.SetViewStyle(2);
        Main.Session().Store().Edit([](Settings& S) { S.PreviewWidth = 400; });
        for (int r = 0; r < list->Count(); ++r)
            if (list->Caption(r) == "wall.wal") {
                list->SetSelected(r, true);
                list->ActiveView()->setCurrentIndex(list->Proxy()->index(r, 0));
            }
        QElapsedTimer waited;
        waited.start();
        // Waits at most 3 seconds for the loader to show the entry; the picture is saved even if
        // the entry never shows.
        while (pane->Content().Name != "pics/wall.wal" && waited.elapsed() < 3000)
            Settle();
        failed += !Save(Main, Folder + "/varnex-preview.png");
        Main.resize(was);
    }

    const MainDialogs& dialogs = Main.Dialogs();
    if (dialogs.about) {
        dialogs.about->show();
        failed += !Save(*dialogs.about, Folder + "/varnex-about.png");
        dialogs.about->hide();
    }
    // The import dialogs as they first come up: in the working folder.
    for (auto [dialog, file] : {std::pair<QWidget*, const char*>{dialogs.addFiles, "varnex-add.png"},
                                {dialogs.addDirTree, "varnex-adddir.png"}}) {
        // A dialog that was not created is skipped, and each dialog shown is hidden again after
        // its picture.
        if (!dialog)
            continue;
        dialog->show();
        failed += !Save(*dialog, Folder + "/" + file);
        dialog->hide();
    }
    return failed;
}
