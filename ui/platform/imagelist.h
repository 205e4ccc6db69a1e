// A list of same-sized pictures addressed by index, as the views' items use
// them: 0 blank document, 1 second document, 2 closed folder, 3 open folder,
// 4 to 13 the file-type pictures.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <vector>

class ImageList {
public:
    explicit ImageList(int Size) : size_(Size) {}
    int Size() const { return size_; }
    int Count() const { return static_cast<int>(icons_.size()); }
    // Appends the icon scaled to the list's size; returns its index.
    int Add(const QIcon& Icon)
    {
        QPixmap pm = Icon.pixmap(QSize(size_, size_));
        if (!pm.isNull() && pm.size() != QSize(size_, size_))
            pm = pm.scaled(size_, size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icons_.push_back(pm.isNull() ? QIcon() : QIcon(pm));
        return Count() - 1;
    }
    // A null icon for an index past the end (the item then shows no picture).
    QIcon Icon(int Index) const
    {
        return Index >= 0 && Index < Count() ? icons_[static_cast<size_t>(Index)] : QIcon();
    }

private:
    int size_;
    std::vector<QIcon> icons_;
};
