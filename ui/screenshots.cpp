/*
 * Puts the main form into a few fixed states, grabs the form and the About box as PNG files, and
 * counts the saves that failed.
 */
#include "screenshots.h"

#include "aboutu.h"
#include "mainu.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <QTreeWidget>

namespace {

void Settle()
{
    // About 200 ms of event processing in five rounds, so pending layout and painting reach the
    // widget before it is grabbed.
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
    // A folder that cannot be made shows up as failed saves.
    QDir().mkpath(Folder);
    int failed = 0;
    Main.SetViewStyle(3);
    failed += !Save(Main, Folder + "/varnex-top.png");

    // The deepest folder on the first branch shows the tree best.
    QTreeWidgetItem* node = Main.TreeView1->topLevelItemCount() ? Main.TreeView1->topLevelItem(0) : nullptr;
    // Follows the first child at each level down to a leaf.
    while (node && node->childCount() > 0)
        node = node->child(0);
    if (node)
        Main.TreeView1->setCurrentItem(node);
    failed += !Save(Main, Folder + "/varnex-folder.png");

    // With no About box, only two pictures are taken and a result of 0 still means success.
    if (AboutBox) {
        AboutBox->show();
        failed += !Save(*AboutBox, Folder + "/varnex-about.png");
        AboutBox->hide();
    }
    return failed;
}
