#include "frame/accessibleviews.h"

#include <QAbstractItemModel>
#include <QTreeView>

void KeepRowsCurrent(QTreeView* View)
{
    QAbstractItemModel* m = View ? View->model() : nullptr;
    if (!m)
        return;
    // Connected after the view's own handlers, so the view has taken the
    // change in when it lays out; laying out now also ends the layout the
    // view had put off, so a shown view does the work once, only sooner.
    // The models change in one step (a reset, a new layout), never row by
    // row, so this is one layout per change.
    const auto layOut = [View] { View->doItemsLayout(); };
    QObject::connect(m, &QAbstractItemModel::modelReset, View, layOut);
    QObject::connect(m, &QAbstractItemModel::layoutChanged, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsInserted, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsMoved, View, layOut);
}
