// Drops on the item views go to the item under the mouse, whatever part of
// it: the views' own drop code would turn a drop near an item's edge into a
// drop between items, and refuse a folder dropped on itself, which moves it
// one level deeper. The model decides what a drop there may do.
#pragma once

#include <QAbstractItemView>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

template <class View> class DropOnItemView : public View {
public:
    using View::View;

protected:
    // The item under Pos (its first column), or invalid over empty space.
    QModelIndex ItemAt(const QPoint& Pos) const
    {
        const QModelIndex at = this->indexAt(Pos);
        return at.isValid() ? at.siblingAtColumn(0) : QModelIndex();
    }

    void dragMoveEvent(QDragMoveEvent* Event) override
    {
        // The view draws its feedback (the target highlighted, scrolling);
        // whether the drop is taken is the model's word.
        View::dragMoveEvent(Event);
        const QModelIndex at = ItemAt(Event->position().toPoint());
        if (this->model()
            && this->model()->canDropMimeData(Event->mimeData(), Event->proposedAction(), -1, -1, at)) {
            Event->setDropAction(Event->proposedAction());
            Event->accept();
        } else {
            Event->ignore();
        }
    }

    void dropEvent(QDropEvent* Event) override
    {
        const QModelIndex at = ItemAt(Event->position().toPoint());
        if (this->model() && this->model()->dropMimeData(Event->mimeData(), Event->proposedAction(), -1, -1, at)) {
            Event->acceptProposedAction();
        } else {
            Event->ignore();
        }
        this->stopAutoScroll();
        this->setState(QAbstractItemView::NoState);
        this->viewport()->update();
    }
};
