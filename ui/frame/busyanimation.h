// The busy panel's animation area: a short loop that plays by itself while
// a long run goes on (files flying from folder to folder, or into the bin).
#pragma once

#include <QTimer>
#include <QWidget>

class TBusyAnimation : public QWidget {
    Q_OBJECT
public:
    enum class Kind { CopyFiles, DeleteFile };
    explicit TBusyAnimation(QWidget* Parent = nullptr);
    void Play(Kind K);
    void Stop();
    bool Active() const { return timer_.isActive(); }
    Kind Current() const { return kind_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    Kind kind_ = Kind::CopyFiles;
    int frame_ = 0;
};
