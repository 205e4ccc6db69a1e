/*
 * Builds a fixed-size raised panel that starts hidden and holds a caption label, a busy animation
 * and a 0 to 100 progress bar. ShowBusy fills the panel in, centres it over the parent, raises it
 * and starts the animation. HideBusy hides it and stops the animation. A left press on the panel
 * itself reaches mousePressEvent, and a left press on the label reaches eventFilter; both end in
 * HideBusy.
 */
#include "frame/busypanel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

TBusyPanel::TBusyPanel(QWidget* Parent) : QFrame(Parent)
{
    setObjectName("BusyPanel");
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    setFixedSize(313, 89);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 4, 297, 16);
    // Left presses on the caption reach eventFilter through this filter, which hides the panel.
    Label1->installEventFilter(this);
    Animate1 = new TBusyAnimation(this);
    Animate1->setObjectName("Animate1");
    Animate1->setGeometry(20, 20, 272, 60);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(4, 79, 305, 8);
    // Only the box and its caption take the click.
    for (QWidget* w : {static_cast<QWidget*>(Animate1), static_cast<QWidget*>(ProgressBar1)})
        w->setAttribute(Qt::WA_NoMousePropagation);
    hide();
}

void TBusyPanel::ShowBusy(const QString& Caption, TBusyAnimation::Kind Kind)
{
    Label1->setText(Caption);
    ProgressBar1->setValue(0);
    setVisible(true);
    // Needs a parent. For an 800x600 parent frame the panel goes to 400-156=244, 300-44=256.
    const QRect outer = parentWidget()->frameGeometry();
    move(outer.width() / 2 - width() / 2, outer.height() / 2 - height() / 2);
    // Without this, sibling widgets added later could cover the panel.
    raise();
    Animate1->Play(Kind);
}

void TBusyPanel::HideBusy()
{
    setVisible(false);
    Animate1->Stop();
}

void TBusyPanel::SetProgress(int Percent)
{
    ProgressBar1->setValue(Percent);
}

void TBusyPanel::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton)
        HideBusy();
    else
        QFrame::mousePressEvent(Event);
}

bool TBusyPanel::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Label1 && Event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        HideBusy();
        return true;
    }
    return QFrame::eventFilter(Watched, Event);
}
