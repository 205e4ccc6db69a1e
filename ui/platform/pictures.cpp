/*
 * Draws the program's built-in pictures with QPainter: the four item pictures that start the image
 * lists, and the toolbar glyphs, chosen by the button's object name. Small helpers draw a
 * dog-eared page, ruled lines, a folder, an arrow and a crate. Each picture is a lambda that
 * places them in a 16-unit square, and Render scales that square to the requested pixel size.
 * ProgramIcon alone loads pictures, from the built-in resources.
 */
#include "platform/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>

namespace {

// Every picture is drawn in a 16 x 16 coordinate system and scaled, so the
// 16 and 32 pixel versions match.
using Painter = std::function<void(QPainter&)>;

QPixmap Render(int Size, const Painter& Draw)
{
    QPixmap pm(Size, Size);
    // The transparent fill leaves everything outside the drawn shapes see-through, so the picture
    // sits on any row or toolbar background.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too, so a 0.8-unit outline is 1.6 pixels at Size 32.
    p.scale(Size / 16.0, Size / 16.0);
    Draw(p);
    return pm;
}

void Page(QPainter& p, const QRectF& r, const QColor& Fill = QColor(250, 250, 250))
{
    // The dog-ear takes 35 percent of the width: on the 11-unit page of picture 0 it cuts 3.85
    // units off the top-right corner, and the triangle drawn below shades the folded part.
    const qreal fold = r.width() * 0.35;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(QColor(96, 96, 96), 0.8));
    p.setBrush(Fill);
    p.drawPath(path);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(QColor(215, 215, 215));
    p.drawPath(corner);
}

void Lines(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(QColor(150, 160, 175), 0.7));
    // Rules run every 2 units from 5.5 below the top to 1.5 above the bottom. On the page of
    // picture 1 (top 0.5, bottom 15.5) that gives y = 6, 8, 10 and 12, four lines.
    for (qreal y = r.top() + 5.5; y < r.bottom() - 1.5; y += 2.0)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

void Folder(QPainter& p, const QRectF& r, bool Open)
{
    const QColor edge(150, 110, 20);
    p.setPen(QPen(edge, 0.8));
    // back with its tab
    QPainterPath back;
    back.moveTo(r.left(), r.top() + 1.5);
    // The tab stands 1.5 units higher over the left 38 percent of the back and slopes down to the
    // full back height at 48 percent.
    back.lineTo(r.left() + r.width() * 0.38, r.top() + 1.5);
    back.lineTo(r.left() + r.width() * 0.48, r.top() + 3);
    back.lineTo(r.right(), r.top() + 3);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    p.setBrush(QColor(226, 178, 60));
    p.drawPath(back);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(255, 226, 120));
    g.setColorAt(1, QColor(240, 190, 70));
    p.setBrush(g);
    if (Open) {
        // The open front leans one unit past the right edge at its top and ends 1.5 short at its
        // bottom. Picture 3 therefore uses a 14-unit width, which keeps the overhang at 15.5,
        // inside the square.
        QPolygonF front;
        front << QPointF(r.left() + 2.5, r.top() + 5.5) << QPointF(r.right() + 1, r.top() + 5.5)
              << QPointF(r.right() - 1.5, r.bottom()) << QPointF(r.left(), r.bottom());
        p.drawPolygon(front);
    } else {
        p.drawRect(QRectF(r.left(), r.top() + 4.5, r.width(), r.height() - 4.5));
    }
}

void Arrow(QPainter& p, QPointF From, QPointF To, const QColor& Color)
{
    QLineF l(From, To);
    QLineF unit = l.unitVector();
    QPointF d = unit.p2() - unit.p1();
    // n is d turned a quarter turn. The shaft is 1.8 units wide and the head 4.8, with the head's
    // base 3.2 units back from the tip.
    QPointF n(-d.y(), d.x());
    const qreal head = 3.2;
    QPointF base = To - d * head;
    p.setPen(QPen(Color.darker(140), 0.7));
    p.setBrush(Color);
    QPolygonF shape;
    // The seven points run up one side of the shaft, out to the barb, to the tip, and back down
    // the other side.
    shape << From + n * 0.9 << base + n * 0.9 << base + n * 2.4 << To << base - n * 2.4 << base - n * 0.9
          << From - n * 0.9;
    p.drawPolygon(shape);
}

void Box(QPainter& p, const QRectF& r)
{
    // a closed crate: the pak itself
    p.setPen(QPen(QColor(90, 60, 30), 0.8));
    p.setBrush(QColor(196, 140, 80));
    p.drawRect(r);
    p.setBrush(QColor(222, 172, 110));
    p.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.3));
    p.setPen(QPen(QColor(120, 80, 40), 0.8));
    p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.3), QPointF(r.center().x(), r.bottom()));
}

const QColor kOut(40, 110, 220);   // data leaving the pak
const QColor kIn(40, 160, 60);     // data entering the pak

Painter GlyphPainter(const QString& Name)
{
    // Each name must equal the button's object name exactly, letter case included.
    if (Name == "OpenPackbtn")
        return [](QPainter& p) { Folder(p, QRectF(1, 2.5, 14, 11), true); };
    if (Name == "NewPakBtn")
        return [](QPainter& p) {
            Page(p, QRectF(2.5, 1.5, 10, 13));
            p.setPen(QPen(QColor(230, 170, 0), 1.4));
            // The orange cross in the lower right marks something new; ImportDirBtn draws the same
            // mark above its folder.
            p.drawLine(QPointF(12.5, 9), QPointF(12.5, 15));
            p.drawLine(QPointF(9.5, 12), QPointF(15.5, 12));
        };
    if (Name == "DirUpBtn")
        return [](QPainter& p) {
            Folder(p, QRectF(0.5, 4, 12, 10), false);
            Arrow(p, QPointF(11.5, 14), QPointF(11.5, 1), kIn);
        };
    if (Name == "ExtractFilesBtn")
        return [](QPainter& p) {
            Page(p, QRectF(1, 1, 9, 12));
            Lines(p, QRectF(1, 1, 9, 12));
            Arrow(p, QPointF(7, 9), QPointF(15.5, 15), kOut);
        };
    if (Name == "ExtractDirBtn")
        return [](QPainter& p) {
            Folder(p, QRectF(0.5, 1, 11, 9), false);
            Arrow(p, QPointF(7, 9), QPointF(15.5, 15), kOut);
        };
    if (Name == "ExtractAllBtn")
        return [](QPainter& p) {
            Box(p, QRectF(1, 2, 10, 9));
            Arrow(p, QPointF(7, 9), QPointF(15.5, 15), kOut);
        };
    if (Name == "ImportFilesBtn")
        return [](QPainter& p) {
            Page(p, QRectF(6, 3, 9, 12));
            Lines(p, QRectF(6, 3, 9, 12));
            Arrow(p, QPointF(0.5, 1), QPointF(8.5, 8.5), kIn);
        };
    if (Name == "ImportDirBtn")
        return [](QPainter& p) {
            Folder(p, QRectF(4.5, 5, 11, 9.5), false);
            p.setPen(QPen(QColor(230, 170, 0), 1.4));
            p.drawLine(QPointF(13, 0.5), QPointF(13, 5.5));
            p.drawLine(QPointF(10.5, 3), QPointF(15.5, 3));
            Arrow(p, QPointF(0.5, 1), QPointF(7.5, 8.5), kIn);
        };
    if (Name == "ImportAllBtn")
        return [](QPainter& p) {
            Folder(p, QRectF(6, 2, 9, 6), false);
            Folder(p, QRectF(6, 9, 9, 6), false);
            p.setPen(QPen(QColor(90, 90, 90), 0.8));
            // The bracket leads from the arrow's tip down to the lower folder.
            p.drawLine(QPointF(4.5, 5), QPointF(4.5, 12));
            p.drawLine(QPointF(4.5, 12), QPointF(6, 12));
            Arrow(p, QPointF(0.5, 1), QPointF(4.5, 5), kIn);
        };
    if (Name == "DeleteFileBtn")
        return [](QPainter& p) {
            Page(p, QRectF(1.5, 1, 9, 12));
            Lines(p, QRectF(1.5, 1, 9, 12));
            p.setPen(QPen(QColor(210, 30, 30), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8.5, 8.5), QPointF(14.5, 14.5));
            p.drawLine(QPointF(14.5, 8.5), QPointF(8.5, 14.5));
        };
    if (Name == "ViewFileBtn")
        return [](QPainter& p) {
            Page(p, QRectF(1.5, 1, 9, 12));
            Lines(p, QRectF(1.5, 1, 9, 12));
            p.setPen(QPen(QColor(60, 60, 60), 1.3));
            p.setBrush(QColor(200, 230, 255, 200));
            p.drawEllipse(QPointF(10, 9.5), 3.3, 3.3);
            p.setPen(QPen(QColor(60, 60, 60), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12.5, 12), QPointF(15, 14.8));
        };
    // An unknown name gives an empty function, which ToolGlyph turns into a null icon.
    return {};
}

} // namespace

QPixmap BuiltInPicture(int Index, int Size)
{
    switch (Index) {
    case 0:
        return Render(Size, [](QPainter& p) { Page(p, QRectF(2.5, 0.5, 11, 15)); });
    case 1:
        return Render(Size, [](QPainter& p) {
            Page(p, QRectF(2.5, 0.5, 11, 15), QColor(235, 242, 255));
            Lines(p, QRectF(2.5, 0.5, 11, 15));
        });
    case 2:
        return Render(Size, [](QPainter& p) { Folder(p, QRectF(0.5, 2, 15, 12.5), false); });
    case 3:
        return Render(Size, [](QPainter& p) { Folder(p, QRectF(0.5, 2, 14, 12.5), true); });
    // Only indexes 0 to 3 are drawn here; any other index gives a null pixmap.
    default:
        return QPixmap();
    }
}

QIcon ToolGlyph(const QString& ButtonName)
{
    Painter draw = GlyphPainter(ButtonName);
    QIcon icon;
    if (!draw)
        return icon;
    // Both sizes come from the same drawing, and the icon picks the pixmap closest to the size a
    // toolbar asks for.
    icon.addPixmap(Render(16, draw));
    icon.addPixmap(Render(32, draw));
    return icon;
}

QIcon ProgramIcon()
{
    // The same pictures the desktop shows for the installed program
    // (dist/icons), built into the program.
    QIcon icon;
    // Each file is registered with its size, so Qt can choose the closest picture for each place
    // the icon shows.
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/varnex-%1.png").arg(s), QSize(s, s));
    return icon;
}
