// Input held back during a long run: the run polls the event loop so that
// the window paints and Esc gets through, and nothing else may start a
// command meanwhile.
#include "session/paksession.h"

#include <QEvent>
#include <QKeyEvent>

bool PakSession::HoldsBack(QEvent& Event)
{
    if (!Busy())
        return false;
    switch (Event.type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent&>(Event).key() == Qt::Key_Escape)
            EscapeSeen();
        return true;
    case QEvent::ShortcutOverride:
        // Accepted, so no shortcut of the window fires.
        Event.accept();
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}
