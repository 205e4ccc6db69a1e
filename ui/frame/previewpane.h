// The preview pane right of the file list: what the session's preview
// loader decoded of the single file item selected, as a picture, a sound, a
// map's lumps, text or hex; and the icon view's thumbnails.
#pragma once

#include "session/previewloader.h"

#include <QPixmap>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class PakSession;
class QAction;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableWidget;

// A picture fitted to the widget: reduced smoothly, enlarged at most four
// times with its pixels kept sharp.
class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* Parent = nullptr);
    void SetImage(const QImage& Image);
    const QImage& Image() const { return image_; }
    // The scale the picture is drawn at in the current size.
    double Scale() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage image_;
    QPixmap scaled_;  // image_ at the size last drawn
};

// A sound's waveform: for each column the lowest and highest sample of the
// part of the sound it stands for.
class TWaveView : public QWidget {
    Q_OBJECT
public:
    explicit TWaveView(QWidget* Parent = nullptr);
    void SetSound(const pakpreview::Sound& Sound);
    // Lowest and highest sample (of all channels) per part, kParts parts.
    const std::vector<std::pair<int16_t, int16_t>>& Envelope() const { return envelope_; }
    static constexpr int kParts = 1024;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::vector<std::pair<int16_t, int16_t>> envelope_;
};

// Read-only monospace text with line numbers in a margin.
class TCodeView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TCodeView(QWidget* Parent = nullptr);
    int MarginWidth() const;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    friend class LineNumberMargin;
    void PaintMargin(QPaintEvent* Event);
    QWidget* margin_;
};

// The palette box: a long entry name is shortened in the middle, where a
// path's least telling part lies, and shown whole in the tooltip and the list.
class TPaletteBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPaletteBox(QWidget* Parent = nullptr);
    // The text drawn in the box at its current width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

class TPreviewPane : public QWidget {
    Q_OBJECT
public:
    // SaveAction is "Save picture as PNG...", offered in the pane's context
    // menu while a picture is shown.
    TPreviewPane(PakSession& Session, QAction* SaveAction, QWidget* Parent = nullptr);

    // What is shown; an empty content when nothing is.
    const PreviewContent& Content() const { return *content_; }
    // The mip level shown (0 for pictures of one level).
    int Level() const;
    // The line under the view: size, format and depth, or length and rate...
    QString Info() const;
    // What the pane shows when no file is (a hint what it is for), empty
    // while a file is shown.
    QString Hint() const;
    // Bytes a line the hex view shows at its current width: 16, or 8 when
    // 16 would not fit.
    int HexBytesPerLine() const { return hexPerLine_; }
    QString Note() const;

    // The pane's width in a new window: room for an 8-byte hex line whole.
    static int DefaultWidth();

    // Shows C (the loader's Shown); stops a sound playing.
    void ShowContent(const PreviewPtr& C);

protected:
    void contextMenuEvent(QContextMenuEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ShowLevel(int Level);
    void SetInfo(const QStringList& Parts, const QString& SecondLine = QString());
    void FillHex();
    void FillPalettes();

    PakSession& session_;
    QAction* save_;
    PreviewPtr content_;
    QLabel* title_;
    QStackedWidget* pages_;
    QWidget* empty_;
    QWidget* picturePage_;
    TPictureView* picture_;
    QSpinBox* level_;
    QWidget* paletteRow_;
    TPaletteBox* palette_;
    QWidget* soundPage_;
    TWaveView* wave_;
    QPushButton* play_;
    QPushButton* stop_;
    QWidget* mapPage_;
    QTabWidget* mapTabs_;
    QTableWidget* lumps_;
    QPlainTextEdit* entities_;
    TCodeView* text_;
    QPlainTextEdit* hex_;
    QLabel* hint_;
    QLabel* info_;
    QString infoText_;
    int hexPerLine_ = 16;
    QLabel* note_;
    QList<QByteArray> paletteEntries_;
    bool palettesFilled_ = false;
};

// The icon view's painter: a picture entry shows its thumbnail instead of
// its type's icon once the loader has made it. Only items painted ask, so
// only those in view are made.
class TThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // NameOf gives a file item's full name, empty for a folder; Active says
    // whether thumbnails are shown (the icon style).
    TThumbnailDelegate(PreviewLoader& Loader, std::function<QByteArray(const QModelIndex&)> NameOf,
                       std::function<bool()> Active, QObject* Parent = nullptr);
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    PreviewLoader& loader_;
    std::function<QByteArray(const QModelIndex&)> nameOf_;
    std::function<bool()> active_;
};
