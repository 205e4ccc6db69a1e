/*
 * Watches the whole application for drag-enter, drag-move and drop events aimed at any widget of
 * one window. It claims those that carry URLs but no pak names. On a drop it queues Drop, which
 * passes the local files among the URLs to the session's import, into the folder the callback
 * returns.
 */
#include "frame/diskdrops.h"

#include "models/pakmodels.h"
#include "session/paksession.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QTimer>
#include <QWidget>

TDiskDrops::TDiskDrops(QWidget& Window, PakSession& Session, std::function<QByteArray()> Folder)
    : QObject(&Window), window_(Window), session_(Session), folder_(std::move(Folder))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool TDiskDrops::Drop(const QList<QUrl>& Urls)
{
    if (!session_.IsOpen())
        return false;
    QStringList paths;
    for (const QUrl& url : Urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
        else
            session_.Log("Not a local file, not imported: " + url.toDisplayString());
    }
    // With no local file it returns false without calling the folder callback or the import.
    return !paths.isEmpty() && session_.ImportPaths(paths, folder_());
}

bool TDiskDrops::eventFilter(QObject* Watched, QEvent* Event)
{
    const QEvent::Type type = Event->type();
    if ((type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) || !Watched->isWidgetType()
        || static_cast<QWidget*>(Watched)->window() != &window_)
        return false;
    auto* drop = static_cast<QDropEvent*>(Event);
    const QMimeData* data = drop->mimeData();
    if (!data || !data->hasUrls() || pakdrag::HasPakNames(data))
        return false;
    if (!session_.IsOpen()) {
        // While no pak is open the drag is refused but still consumed, so no widget beneath it
        // acts on it.
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    // The import runs once the drop has ended, so the file manager hears at
    // once that the drop was taken.
    if (type == QEvent::Drop)
        QTimer::singleShot(0, this, [this, urls = data->urls()] { Drop(urls); });
    drop->accept();
    return true;
}
