#include "frame/accessibleviews.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QTreeView>

namespace {

// Whether assistive tools listen, as Qt tells its observers when a client
// comes or goes, and the views to lay out when one comes.
class Listeners : public QAccessible::ActivationObserver {
public:
    static Listeners& Get()
    {
        // Never destroyed: Qt may still tell its observers while it quits.
        static Listeners* listeners = new Listeners;
        return *listeners;
    }
    bool On() const { return on_ || QAccessible::isActive(); }
    void Add(QTreeView* View)
    {
        views_.removeIf([](const QPointer<QTreeView>& V) { return V.isNull(); });
        views_ << View;
    }
    void accessibilityActiveChanged(bool Active) override
    {
        on_ = Active;
        if (Active)
            for (const QPointer<QTreeView>& v : views_)
                if (v && v->model())
                    v->doItemsLayout();
    }

private:
    Listeners() { QAccessible::installActivationObserver(this); }

    bool on_ = false;
    QList<QPointer<QTreeView>> views_;
};

} // namespace

void KeepRowsCurrent(QTreeView* View)
{
    QAbstractItemModel* m = View ? View->model() : nullptr;
    if (!m)
        return;
    Listeners::Get().Add(View);
    // Connected after the view's own handlers, so the view has taken the
    // change in when it lays out; laying out now also ends the layout the
    // view had put off, so a shown view does the work once, only sooner.
    // The models change in one step (a reset, a new layout), never row by
    // row, so this is one layout per change. With nobody listening a hidden
    // view is left alone: a long folder costs a hidden layout as much as a
    // shown one.
    const auto layOut = [View] {
        if (Listeners::Get().On())
            View->doItemsLayout();
    };
    QObject::connect(m, &QAbstractItemModel::modelReset, View, layOut);
    QObject::connect(m, &QAbstractItemModel::layoutChanged, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsInserted, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, View, layOut);
    QObject::connect(m, &QAbstractItemModel::rowsMoved, View, layOut);
}
