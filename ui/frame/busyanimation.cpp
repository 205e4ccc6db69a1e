/*
 * Animates the busy panel. While the timer runs, it advances frame_ through kFrames steps and
 * repaints on each tick. paintEvent always draws the source picture and the target, which is a
 * folder picture for copies or a drawn bin for deletes. While the timer is active it also draws a
 * small page on an arc between them. Play restarts at frame 0.
 */
#include "frame/busyanimation.h"

#include "platform/pictures.h"

#include <QPainter>

namespace {
// At 60 ms a tick, one trip of 24 frames takes 1.44 seconds.
constexpr int kFrames = 24;
}

TBusyAnimation::TBusyAnimation(QWidget* Parent) : QWidget(Parent)
{
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Frame 23 wraps to 0, so the page starts again at the source.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void TBusyAnimation::Play(Kind K)
{
    kind_ = K;
    frame_ = 0;
    timer_.start();
    update();
}

void TBusyAnimation::Stop()
{
    timer_.stop();
    update();
}

void TBusyAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int s = 32;
    const int y = (height() - s) / 2;
    const QRect from(8, y, s, s);
    const QRect to(width() - 8 - s, y, s, s);
    p.drawPixmap(from, BuiltInPicture(3, s));
    if (kind_ == Kind::CopyFiles) {
        p.drawPixmap(to, BuiltInPicture(2, s));
    } else {
        // a bin for the deleted pages
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.setBrush(QColor(200, 200, 205));
        p.drawRect(to.adjusted(6, 6, -6, 0));
        p.drawLine(to.left() + 3, to.top() + 5, to.right() - 3, to.top() + 5);
    }
    // Once stopped, only the two ends are drawn.
    if (!timer_.isActive())
        return;
    // A page travels along an arc from one side to the other.
    const double t = double(frame_) / (kFrames - 1);
    const double x = from.center().x() + t * (to.center().x() - from.center().x());
    const double arc = 4 * t * (1 - t);
    const int ps = 16;
    // At the top of the arc the page rises height/2 - 4 pixels, which is 16 for a height of 40.
    const QPointF centre(x, from.center().y() - arc * (height() / 2.0 - 4));
    p.drawPixmap(QRectF(centre.x() - ps / 2.0, centre.y() - ps / 2.0, ps, ps), BuiltInPicture(1, ps),
                 QRectF(0, 0, ps, ps));
}
