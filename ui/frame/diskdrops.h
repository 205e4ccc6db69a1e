// Disk files dragged from a file manager (or from another Varnex), wherever
// on the window they arrive, go into the folder shown. Drags of the window's
// own views carry pak names and are moves, which the views handle, never
// imports of the copies they offer other programs.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class PakSession;
class QWidget;

class TDiskDrops : public QObject {
    Q_OBJECT
public:
    // Watches every event of the application for drops on Window; Folder
    // gives the pak folder shown.
    TDiskDrops(QWidget& Window, PakSession& Session, std::function<QByteArray()> Folder);

    // Imports the local files of Urls into the folder shown; true when the
    // drop was taken.
    bool Drop(const QList<QUrl>& Urls);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget& window_;
    PakSession& session_;
    std::function<QByteArray()> folder_;
};
