/*
 * Draws the preview of one decoded entry: a fitted picture, a sound's waveform, line-numbered
 * text, a palette box with elided names, and the pane that stacks these as pages between a title
 * and an info line. The pane gets each PreviewContent from the loader's Shown signal in
 * ShowContent. It picks the page for the content's kind, fills that page and keeps the content in
 * content_, so that later resizes, level changes and the Play button work from it. The level box
 * calls ShowLevel, the palette box sends the chosen entry back to the loader, and the hex view is
 * refilled when its width crosses the width of a 16-byte line. The thumbnail delegate asks the
 * loader for a picture's thumbnail while it paints an icon-view item.
 */
#include "frame/previewpane.h"

#include "platform/displayname.h"
#include "session/paksession.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// The picture

TPictureView::TPictureView(QWidget* Parent) : QWidget(Parent)
{
    setMinimumSize(64, 64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Drops the cached pixmap, so the next paint scales the new image even when its size matches the
// old one; paintEvent rescales only when the size differs.
void TPictureView::SetImage(const QImage& Image)
{
    image_ = Image;
    scaled_ = QPixmap();
    update();
}

// The largest scale at which the whole picture fits both width and height, capped at 4: a 100 x 50
// picture in a 300 x 300 view gives min(3, 6) = 3, and in a 1000 x 1000 view min(10, 20) = 10,
// which the cap makes 4. The scale is zero when there is no image, a case paintEvent returns on
// before asking.
double TPictureView::Scale() const
{
    if (image_.isNull())
        return 0;
    const double fit = std::min(double(width()) / image_.width(), double(height()) / image_.height());
    return std::min(fit, 4.0);
}

void TPictureView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole widget is cleared with a slightly darker window colour; the picture then covers
    // only its centred rectangle.
    p.fillRect(rect(), palette().color(QPalette::Window).darker(115));
    if (image_.isNull())
        return;
    const double scale = Scale();
    // Each side is rounded and kept at least 1 pixel, so a very thin picture scaled down still
    // gets a non-empty pixmap.
    const QSize size(std::max(1, int(std::lround(image_.width() * scale))),
                     std::max(1, int(std::lround(image_.height() * scale))));
    // Scaled once per size: a paint of a big picture then costs one copy.
    // A big reduction first drops pixels down to twice the size and smooths
    // only the rest: a fraction of the window thread's time for the same look.
    if (scaled_.size() != size) {
        // Enlargement keeps pixels sharp with nearest-neighbour scaling, and a scale from 0.5 to 1
        // is smoothed in one step. At scale 0.25, a 1024-pixel square is first dropped to 512 and
        // then smoothed to 256.
        if (scale > 1)
            scaled_ = QPixmap::fromImage(image_.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        else if (scale < 0.5)
            scaled_ = QPixmap::fromImage(image_.scaled(size * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                             .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        else
            scaled_ = QPixmap::fromImage(image_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // The top-left corner that centres the scaled picture in the widget.
    const QPoint at((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (image_.hasAlphaChannel()) {
        // A checker board shows through transparent pixels.
        const int s = 8;
        // The 8-pixel squares cover only the picture's rectangle and are clipped at its right and
        // bottom edges. (x + y) / s changes parity from one square to the next, so light and dark
        // alternate in both directions.
        for (int y = 0; y < size.height(); y += s)
            for (int x = 0; x < size.width(); x += s)
                p.fillRect(QRect(at + QPoint(x, y), QSize(s, s)).intersected(QRect(at, size)),
                           ((x + y) / s) % 2 ? QColor(200, 200, 200) : QColor(240, 240, 240));
    }
    // Drawn over the checker board, which shows only where scaled_ has transparent pixels.
    p.drawPixmap(at, scaled_);
}

// ---------------------------------------------------------------------------
// The waveform

TWaveView::TWaveView(QWidget* Parent) : QWidget(Parent)
{
    setMinimumSize(64, 48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TWaveView::SetSound(const pakpreview::Sound& Sound)
{
    // Cleared first, so a sound with no frames or too few samples leaves an empty envelope, and
    // only the centre line is painted.
    envelope_.clear();
    const size_t frames = size_t(Sound.Frames);
    // A channel count below 1 counts as 1, so the sample stride is never 0.
    const size_t channels = size_t(std::max(Sound.Channels, 1));
    // Samples are read as interleaved frames, with frame f at indexes f * channels up to (f + 1) *
    // channels. This check keeps every index read below in range.
    if (frames > 0 && Sound.Samples.size() >= frames * channels) {
        // At most kParts parts, and one frame per part when the sound has fewer frames.
        const size_t parts = std::min<size_t>(kParts, frames);
        envelope_.reserve(parts);
        for (size_t i = 0; i < parts; ++i) {
            // Part i covers frames i*frames/parts up to (i+1)*frames/parts, so the parts cover
            // every frame without overlap. With 3000 frames and 1024 parts, part 0 is frames 0 and
            // 1, and part 1 is frames 2 to 4. The max keeps each part at least one frame long.
            const size_t from = i * frames / parts, to = std::max(from + 1, (i + 1) * frames / parts);
            // Starting at the opposite extremes lets the first sample set both values.
            int16_t lo = INT16_MAX, hi = INT16_MIN;
            // All channels of the part's frames are scanned together, so the envelope spans every
            // channel.
            for (size_t s = from * channels; s < to * channels; ++s) {
                lo = std::min(lo, Sound.Samples[s]);
                hi = std::max(hi, Sound.Samples[s]);
            }
            envelope_.emplace_back(lo, hi);
        }
    }
    update();
}

void TWaveView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(24, 32, 40));
    const int mid = height() / 2;
    p.setPen(QColor(70, 80, 90));
    p.drawLine(0, mid, width(), mid);
    if (envelope_.empty())
        return;
    p.setPen(QColor(120, 220, 140));
    // Half the height less one pixel, so that full-scale samples stay inside the widget: a sample
    // s is drawn at y = mid - s * half / 32768.
    const double half = height() / 2.0 - 1;
    for (int x = 0; x < width(); ++x) {
        // Column x covers envelope parts x*n/width up to (x+1)*n/width, and at least one part.
        // With 1024 parts in 512 columns, each column merges two parts; in 2048 columns, each part
        // fills two columns.
        const size_t from = size_t(x) * envelope_.size() / size_t(width());
        const size_t to = std::max(from + 1, size_t(x + 1) * envelope_.size() / size_t(width()));
        int lo = INT16_MAX, hi = INT16_MIN;
        for (size_t i = from; i < to && i < envelope_.size(); ++i) {
            lo = std::min<int>(lo, envelope_[i].first);
            hi = std::max<int>(hi, envelope_[i].second);
        }
        // Positive samples lie above mid, so the line runs from the highest sample's row down to
        // the lowest sample's row.
        p.drawLine(x, mid - int(hi * half / 32768), x, mid - int(lo * half / 32768));
    }
}

// ---------------------------------------------------------------------------
// Text with line numbers

class LineNumberMargin : public QWidget {
public:
    // A child of the code view, laid over the strip that TCodeView keeps free with
    // setViewportMargins.
    explicit LineNumberMargin(TCodeView* View) : QWidget(View), view_(View) {}
    // The width follows the digit count of the lines; the height comes from the geometry that
    // resizeEvent sets.
    QSize sizeHint() const override { return {view_->MarginWidth(), 0}; }

protected:
    // The view does the painting, because it has the block layout.
    void paintEvent(QPaintEvent* Event) override { view_->PaintMargin(Event); }

private:
    TCodeView* view_;
};

TCodeView::TCodeView(QWidget* Parent) : QPlainTextEdit(Parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    margin_ = new LineNumberMargin(this);
    // Reserves room for the margin left of the viewport and fits it again whenever the line count
    // changes, since one more digit widens it.
    auto fit = [this] { setViewportMargins(MarginWidth(), 0, 0, 0); };
    connect(this, &QPlainTextEdit::blockCountChanged, this, fit);
    // updateRequest reports either a scroll (Dy nonzero) or a rectangle to repaint. The margin
    // scrolls by the same amount or repaints the same rows, so its numbers stay beside their
    // lines.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& R, int Dy) {
        if (Dy)
            margin_->scroll(0, Dy);
        else
            margin_->update(0, R.y(), margin_->width(), R.height());
    });
    // The first fit, for the empty document, which has one block.
    fit();
}

int TCodeView::MarginWidth() const
{
    const int digits = int(std::to_string(std::max(1, blockCount())).size());
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TCodeView::resizeEvent(QResizeEvent* Event)
{
    QPlainTextEdit::resizeEvent(Event);
    // The margin sits at the left of the contents rectangle, inside the frame, in the strip that
    // the viewport margins leave free.
    const QRect r = contentsRect();
    margin_->setGeometry(QRect(r.left(), r.top(), MarginWidth(), r.height()));
}

void TCodeView::PaintMargin(QPaintEvent* Event)
{
    QPainter p(margin_);
    p.fillRect(Event->rect(), palette().color(QPalette::AlternateBase));
    p.setPen(palette().color(QPalette::PlaceholderText));
    // Only the blocks from the first visible one down to the bottom of the dirty rectangle are
    // walked. The first top is converted to viewport coordinates once, and each later top is the
    // previous block's bottom.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= Event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        // Hidden blocks and blocks above the dirty rectangle are skipped but still move top on.
        // Numbers count from 1 and are right-aligned 4 pixels inside the margin's edge.
        if (block.isVisible() && bottom >= Event->rect().top())
            p.drawText(0, top, margin_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
    }
}

// ---------------------------------------------------------------------------
// The palette box

TPaletteBox::TPaletteBox(QWidget* Parent) : QComboBox(Parent)
{
    // The tooltip follows the selection, so an elided name can still be read whole.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
}

// Elides the current text in the middle to the width of the style's edit field, which leaves out
// the arrow; a name that fits comes back unchanged.
QString TPaletteBox::ShownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, field.width());
}

// Draws the frame and arrow as the style would. It then draws the label with the elided text in
// place of the full text that initStyleOption put in the option.
void TPaletteBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ---------------------------------------------------------------------------
// The pane

namespace {

QString Bits(int Depth)
{
    // The depth text for the info line when the content brings no depth text of its own.
    return QString("%1-bit colour").arg(Depth);
}

// The longest hex line of 8 and of 16 bytes (offset, bytes, text column).
constexpr int kHexChars8 = 45, kHexChars16 = 78;

// The width of the hex view's frame, margins and scroll bar around Chars
// characters of its font.
int HexViewWidth(const QPlainTextEdit& Hex, int Chars)
{
    // The width of Chars zeros in the view's font, plus the document margin on both sides, the
    // frame on both sides, a vertical scroll bar and 2 pixels.
    const int scrollBar = Hex.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &Hex);
    return Hex.fontMetrics().horizontalAdvance(QString(Chars, QLatin1Char('0'))) +
           int(2 * Hex.document()->documentMargin()) + 2 * Hex.frameWidth() + scrollBar + 2;
}

QString Seconds(double S)
{
    // Two decimals below 10 seconds and one from 10 on: 3.456 gives "3.46 s" and 12.34 gives "12.3
    // s".
    return QString::number(S, 'f', S < 10 ? 2 : 1) + " s";
}

} // namespace

// Builds every page once and switches between them through pages_. content_ starts as an empty
// content, so the pane never holds a null one.
TPreviewPane::TPreviewPane(PakSession& Session, QAction* SaveAction, QWidget* Parent)
    : QWidget(Parent), session_(Session), save_(SaveAction), content_(std::make_shared<PreviewContent>())
{
    setObjectName("PreviewPane");
    setMinimumWidth(120);
    title_ = new QLabel;
    title_->setObjectName("PreviewTitle");
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);

    // Pages are stacked in this order: empty, picture, sound, map, text, hex. They are always
    // chosen by widget, not by index.
    pages_ = new QStackedWidget;
    empty_ = new QWidget;
    pages_->addWidget(empty_);

    picturePage_ = new QWidget;
    picture_ = new TPictureView;
    picture_->setObjectName("PreviewPicture");
    level_ = new QSpinBox;
    level_->setObjectName("PreviewLevel");
    level_->setToolTip("Mip level");
    level_->setPrefix("Level ");
    palette_ = new TPaletteBox;
    palette_->setObjectName("PreviewPalette");
    palette_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    palette_->setMinimumContentsLength(8);
    paletteRow_ = new QWidget;
    auto* paletteLayout = new QHBoxLayout(paletteRow_);
    paletteLayout->setContentsMargins(0, 0, 0, 0);
    auto* paletteLabel = new QLabel("Palette");
    paletteLabel->setToolTip("The palette of textures without one of their own");
    paletteLayout->addWidget(paletteLabel);
    paletteLayout->addWidget(palette_, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(level_);
    controls->addWidget(paletteRow_, 1);
    auto* pictureLayout = new QVBoxLayout(picturePage_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->addWidget(picture_, 1);
    pictureLayout->addLayout(controls);
    pages_->addWidget(picturePage_);
    // Each level the user picks is shown. ShowContent blocks this signal while it resets the range
    // and then calls ShowLevel(0) itself.
    connect(level_, &QSpinBox::valueChanged, this, &TPreviewPane::ShowLevel);
    // Item data holds the palette entry's name, empty for the grey ramp. activated fires on the
    // user's choice and not on setCurrentIndex, so the choice restored in FillPalettes is not sent
    // back.
    connect(palette_, &QComboBox::activated, this, [this](int Index) {
        session_.Previews().ChoosePalette(palette_->itemData(Index).toByteArray());
    });

    soundPage_ = new QWidget;
    wave_ = new TWaveView;
    wave_->setObjectName("PreviewWave");
    play_ = new QPushButton("Play");
    play_->setObjectName("PreviewPlay");
    stop_ = new QPushButton("Stop");
    stop_->setObjectName("PreviewStop");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    auto* soundLayout = new QVBoxLayout(soundPage_);
    soundLayout->setContentsMargins(0, 0, 0, 0);
    soundLayout->addWidget(wave_, 1);
    soundLayout->addLayout(buttons);
    pages_->addWidget(soundPage_);
    // Plays the sound of the content shown, and only while that content is a sound.
    connect(play_, &QPushButton::clicked, this, [this] {
        if (content_->kind == PreviewContent::Kind::Sound)
            session_.PlaySound(content_->Sound);
    });
    connect(stop_, &QPushButton::clicked, this, [this] { session_.StopSound(); });

    mapPage_ = new QWidget;
    lumps_ = new QTableWidget(0, 3);
    lumps_->setObjectName("PreviewLumps");
    lumps_->setHorizontalHeaderLabels({"Lump", "Offset", "Length"});
    lumps_->verticalHeader()->setVisible(false);
    lumps_->horizontalHeader()->setStretchLastSection(true);
    lumps_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lumps_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows as high as their text needs: a map's 15 to 19 lumps then fit the
    // pane's height, which the table has to itself, the entities beside it
    // on a tab of their own.
    lumps_->verticalHeader()->setMinimumSectionSize(1);
    // A minimum section size of 1 lets the default row height go below the style's minimum; each
    // row is the font height plus 4 pixels.
    lumps_->verticalHeader()->setDefaultSectionSize(lumps_->fontMetrics().height() + 4);
    entities_ = new TCodeView;
    entities_->setObjectName("PreviewEntities");
    mapTabs_ = new QTabWidget;
    mapTabs_->setObjectName("PreviewMapTabs");
    mapTabs_->setDocumentMode(true);
    mapTabs_->addTab(lumps_, "Lumps");
    mapTabs_->addTab(entities_, "Entities");
    auto* mapLayout = new QVBoxLayout(mapPage_);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    mapLayout->addWidget(mapTabs_);
    pages_->addWidget(mapPage_);

    text_ = new TCodeView;
    text_->setObjectName("PreviewText");
    pages_->addWidget(text_);

    hex_ = new QPlainTextEdit;
    hex_->setObjectName("PreviewHex");
    hex_->setReadOnly(true);
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The pane watches the hex view's resizes in eventFilter to switch between 8 and 16 bytes a
    // line.
    hex_->installEventFilter(this);
    pages_->addWidget(hex_);

    hint_ = new QLabel("Select a file to preview it");
    hint_->setObjectName("PreviewHint");
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    // The hint is drawn in the palette's placeholder colour.
    QPalette grey = hint_->palette();
    grey.setColor(QPalette::WindowText, grey.color(QPalette::PlaceholderText));
    hint_->setPalette(grey);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->addWidget(hint_);

    // Rich text only so that each part of the line is kept whole ("8-bit"
    // must not break at its hyphen); the line wraps between parts.
    info_ = new QLabel;
    info_->setObjectName("PreviewInfo");
    info_->setTextFormat(Qt::RichText);
    info_->setWordWrap(true);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_ = new QLabel;
    note_->setObjectName("PreviewNote");
    note_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 2, 2);
    layout->addWidget(title_);
    layout->addWidget(pages_, 1);
    layout->addWidget(info_);
    layout->addWidget(note_);

    // Every content the loader shows arrives here. A tree reset marks the palette list stale, so
    // the next picture that uses a palette reads the entry names again.
    connect(&session_.Previews(), &PreviewLoader::Shown, this, &TPreviewPane::ShowContent);
    connect(&session_, &PakSession::TreeReset, this, [this] { palettesFilled_ = false; });
    // Starts on the empty content: the hint is visible and the empty page is current.
    ShowContent(content_);
}

int TPreviewPane::Level() const
{
    // Reads the spin box only for pictures, because after other kinds it still holds the last
    // picture's value.
    return content_->kind == PreviewContent::Kind::Picture ? level_->value() : 0;
}

QString TPreviewPane::Info() const
{
    return infoText_;
}

QString TPreviewPane::Hint() const
{
    // isVisibleTo(this) answers before the pane is on screen. It is also false while another page
    // of the stack hides the empty page that holds the hint.
    return hint_->isVisibleTo(this) ? hint_->text() : QString();
}

int TPreviewPane::DefaultWidth()
{
    // An 8-byte hex line whole beside the pane's margins, and no narrower
    // than the picture's controls need.
    QPlainTextEdit probe;
    probe.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    probe.ensurePolished();
    // Measured on a probe editor with the hex view's fixed font, polished so that its style
    // metrics apply; the result is 8 pixels more than the view's width, and at least 280.
    return std::max(280, HexViewWidth(probe, kHexChars8) + 8);
}

void TPreviewPane::SetInfo(const QStringList& Parts, const QString& SecondLine)
{
    // infoText_ is the plain form that Info returns: the parts joined by ", ", then a newline and
    // any second line. The label gets the same text as HTML, each part escaped and kept unbroken:
    // parts {"3.46 s", "22050 Hz"} give plain "3.46 s, 22050 Hz".
    infoText_ = Parts.join(", ");
    QStringList html;
    for (const QString& p : Parts)
        html << "<nobr>" + p.toHtmlEscaped() + "</nobr>";
    QString text = html.join(", ");
    if (!SecondLine.isEmpty()) {
        infoText_ += "\n" + SecondLine;
        text += "<br><nobr>" + SecondLine.toHtmlEscaped() + "</nobr>";
    }
    info_->setText(text);
    // The label is hidden when there are no parts and no second line.
    info_->setVisible(!infoText_.isEmpty());
}

void TPreviewPane::FillHex()
{
    // The 64 KiB kept are laid out again when the width calls for other lines.
    const QByteArray& b = content_->HexBytes;
    QStringList lines;
    for (const std::string& l : pakpreview::HexLines(
             pakpreview::ByteView(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())),
             pakpreview::kHexBytes, size_t(hexPerLine_)))
        lines << QString::fromLatin1(l.data(), qsizetype(l.size()));
    hex_->setPlainText(lines.join('\n'));
}

bool TPreviewPane::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == hex_ && Event->type() == QEvent::Resize) {
        // The view takes 16 bytes a line when it is at least as wide as a 78-character line needs,
        // and 8 otherwise. Only a change of that choice refills the text, and only while hex
        // content is shown; the value is kept, so FillHex uses it when hex content next arrives.
        const int perLine = hex_->width() >= HexViewWidth(*hex_, kHexChars16) ? 16 : 8;
        if (perLine != hexPerLine_) {
            hexPerLine_ = perLine;
            if (content_->kind == PreviewContent::Kind::Hex)
                FillHex();
        }
    }
    // The event is passed on and never consumed.
    return QWidget::eventFilter(Watched, Event);
}

QString TPreviewPane::Note() const
{
    return note_->text();
}

void TPreviewPane::ShowContent(const PreviewPtr& C)
{
    using Kind = PreviewContent::Kind;
    // A sound still playing belongs to the old content, so it is stopped before content_ is
    // replaced.
    if (content_->kind == Kind::Sound)
        session_.StopSound();
    // A null pointer is shown as an empty content, which keeps content_ non-null for every member
    // that dereferences it.
    content_ = C ? C : std::make_shared<PreviewContent>();
    const PreviewContent& c = *content_;
    title_->setText(c.Name.isEmpty() ? QString() : DisplayName(c.Name));
    note_->setText(c.Note);
    note_->setVisible(!c.Note.isEmpty());
    // The hint shows only when there is no name at all; an empty content that has a name shows the
    // empty page without the hint.
    hint_->setVisible(c.kind == Kind::Empty && c.Name.isEmpty());
    QStringList info;
    switch (c.kind) {
    case Kind::Picture: {
        // Blocked so that setRange and setValue do not call ShowLevel early; ShowLevel(0) runs
        // once below instead. The range is 0 to the level count minus 1, and the box shows only
        // for two levels or more.
        const QSignalBlocker block(level_);
        level_->setRange(0, int(c.Levels.size()) - 1);
        level_->setValue(0);
        level_->setVisible(c.Levels.size() > 1);
        paletteRow_->setVisible(c.UsesPalette);
        if (c.UsesPalette)
            FillPalettes();
        pages_->setCurrentWidget(picturePage_);
        // Returns early because ShowLevel sets the image and the info itself, and the common tail
        // below would clear them.
        ShowLevel(0);
        return;
    }
    case Kind::Sound:
        wave_->SetSound(c.Sound);
        info = QStringList{Seconds(c.Sound.Seconds()), QString("%1 Hz").arg(c.Sound.Rate),
                           c.Sound.Channels == 1 ? "mono" : "stereo", QString("%1-bit").arg(c.Sound.BitsPerSample)};
        pages_->setCurrentWidget(soundPage_);
        break;
    case Kind::Map: {
        lumps_->setRowCount(int(c.Map.Lumps.size()));
        for (int i = 0; i < int(c.Map.Lumps.size()); ++i) {
            const pakpreview::BspLump& l = c.Map.Lumps[size_t(i)];
            // A lump without a name is named by its index, as in "#3". A lump that does not fit
            // inside the entry gets a mark after its name.
            const QString name = l.Name.empty() ? QString("#%1").arg(i) : QString::fromStdString(l.Name);
            lumps_->setItem(i, 0, new QTableWidgetItem(l.Fits ? name : name + " (outside the entry)"));
            lumps_->setItem(i, 1, new QTableWidgetItem(QString::number(l.Offset)));
            lumps_->setItem(i, 2, new QTableWidgetItem(QString::number(l.Length)));
        }
        lumps_->resizeColumnsToContents();
        mapTabs_->setCurrentWidget(lumps_);
        // The entities are decoded as UTF-8 from the bytes they point to; with no entities, the
        // tab is empty.
        entities_->setPlainText(c.Map.Entities ? QString::fromUtf8(c.Map.Entities->data(),
                                                                   qsizetype(c.Map.Entities->size()))
                                               : QString());
        info = QStringList{QString("Map version %1").arg(QString::fromStdString(c.Map.Version)),
                           QString("%1 lumps").arg(c.Map.Lumps.size())};
        pages_->setCurrentWidget(mapPage_);
        break;
    }
    case Kind::Text:
        text_->setPlainText(c.Text);
        // A zero-length entry reads "Empty file" in place of the kind, encoding and length.
        info = c.EntryLength == 0 ? QStringList{"Empty file"}
                                  : QStringList{"Text", c.Encoding, QString("%1 bytes").arg(c.EntryLength)};
        pages_->setCurrentWidget(text_);
        break;
    case Kind::Hex:
        FillHex();
        info = QStringList{c.EntryLength == 0 ? QString("Empty file") : QString("%1 bytes").arg(c.EntryLength)};
        pages_->setCurrentWidget(hex_);
        break;
    case Kind::Note:
    case Kind::Empty:
        pages_->setCurrentWidget(empty_);
        break;
    }
    // Every kind except the picture reaches this point, so the picture view drops its image. The
    // info line is set from the parts gathered above, which are empty for a note or an empty
    // content.
    picture_->SetImage({});
    SetInfo(info);
}

void TPreviewPane::ShowLevel(int Level)
{
    const PreviewContent& c = *content_;
    // Does nothing unless a picture is shown and Level is one of its levels.
    if (c.kind != PreviewContent::Kind::Picture || Level < 0 || Level >= c.Levels.size())
        return;
    const QImage& image = c.Levels[Level];
    picture_->SetImage(image);
    // The first line gives the size of level 0, the format with its detail in brackets, and the
    // depth text or else "N-bit colour". With several levels, a second line names the level shown,
    // counted from 0 against a count from 1, so the last of four reads "Level 3 of 4".
    QStringList info{QString("%1 x %2").arg(c.Levels.front().width()).arg(c.Levels.front().height()),
                     c.Detail.isEmpty() ? c.Format : c.Format + " (" + c.Detail + ")",
                     c.Depth.isEmpty() ? Bits(c.ColourDepth) : c.Depth};
    SetInfo(info, c.Levels.size() > 1 ? QString("Level %1 of %2: %3 x %4")
                                            .arg(Level)
                                            .arg(c.Levels.size())
                                            .arg(image.width())
                                            .arg(image.height())
                                      : QString());
}

void TPreviewPane::FillPalettes()
{
    PreviewLoader& loader = session_.Previews();
    // Entry names are fetched and the box is rebuilt only once per tree, until TreeReset clears
    // palettesFilled_. Item 0 is the grey ramp with empty data, and the entries follow in the
    // loader's order.
    if (!palettesFilled_) {
        paletteEntries_ = loader.PaletteEntries();
        const QSignalBlocker block(palette_);
        palette_->clear();
        palette_->addItem("Grey ramp", QByteArray());
        for (const QByteArray& e : paletteEntries_)
            palette_->addItem(DisplayName(e), e);
        palettesFilled_ = true;
    }
    const QSignalBlocker block(palette_);
    const QByteArray choice = loader.PaletteChoice();
    // Maps the loader's choice to its item. An empty choice is the grey ramp at 0 and entry k is
    // item k + 1; a name no longer among the entries makes indexOf return -1, which gives 0, the
    // grey ramp.
    const int at = choice.isEmpty() ? 0 : int(paletteEntries_.indexOf(choice)) + 1;
    palette_->setCurrentIndex(std::max(at, 0));
    // The tooltip is set by hand because the box's signals are blocked, so the currentIndexChanged
    // handler does not run.
    palette_->setToolTip(palette_->currentText());
}

void TPreviewPane::contextMenuEvent(QContextMenuEvent* Event)
{
    // The menu is offered only over a picture, and only when an action was given.
    if (content_->kind != PreviewContent::Kind::Picture || !save_)
        return;
    // The picture shown is the one file item selected.
    save_->setEnabled(true);
    QMenu menu(this);
    menu.addAction(save_);
    menu.exec(Event->globalPos());
}

// ---------------------------------------------------------------------------
// Thumbnails

TThumbnailDelegate::TThumbnailDelegate(PreviewLoader& Loader, std::function<QByteArray(const QModelIndex&)> NameOf,
                                       std::function<bool()> Active, QObject* Parent)
    : QStyledItemDelegate(Parent), loader_(Loader), nameOf_(std::move(NameOf)), active_(std::move(Active))
{
}

void TThumbnailDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    // When thumbnails are off, the plain delegate paints the type's icon.
    if (!active_()) {
        QStyledItemDelegate::paint(Painter, Option, Index);
        return;
    }
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    const QByteArray name = nameOf_(Index);
    // Folders give an empty name and are painted unchanged. So is a picture whose thumbnail the
    // loader returns null for; it keeps the item's own icon.
    if (!name.isEmpty() && IsPreviewPicture(name)) {
        // The thumbnail is asked for at the larger side of the decoration size.
        const int size = std::max(option.decorationSize.width(), option.decorationSize.height());
        const QImage thumb = loader_.Thumbnail(name, size);
        if (!thumb.isNull()) {
            option.icon = QIcon(QPixmap::fromImage(thumb));
            option.features |= QStyleOptionViewItem::HasDecoration;
        }
    }
    const QWidget* widget = Option.widget;
    // Drawn with the view's style, or with the application's style when the option has no widget.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
}
