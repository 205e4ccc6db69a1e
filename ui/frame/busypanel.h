// The busy panel: a raised box over the middle of the window while a long
// run goes on, with its caption, its animation and a progress bar. A left
// click on the box or its caption hides it.
#pragma once

#include "frame/busyanimation.h"

#include <QFrame>

class QLabel;
class QProgressBar;

class TBusyPanel : public QFrame {
    Q_OBJECT
public:
    explicit TBusyPanel(QWidget* Parent);
    // Shows Caption with the animation of Kind, the progress at 0, centred
    // in the frame of the parent window.
    void ShowBusy(const QString& Caption, TBusyAnimation::Kind Kind);
    void HideBusy();
    // Percent done, 0 to 100.
    void SetProgress(int Percent);

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Each carries its name as its object name, by which the tests find it.
    QLabel* Label1 = nullptr;
    TBusyAnimation* Animate1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};
