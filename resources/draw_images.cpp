// Draws every picture under ":/QMorvask/Resources/image/": flat shapes in the
// window's two colours (accent blue and white on the blue top band, greys on
// the light pages). Run by draw-images.sh; the PNGs it writes are committed.
//
//   vostrel-draw-images OUTDIR
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// kLightGrey is used only through darker(115), which brings its 200 per channel down to about 174.
const QColor kBlue(43, 128, 236);
const QColor kBlueDark(24, 94, 196);
const QColor kWhite(255, 255, 255);
const QColor kGrey(153, 153, 153);
const QColor kLightGrey(200, 200, 200);

// Set once in main before the first picture; draw builds its paths from it.
QString g_outDir;
// Goes from true to false and never back, so one failed save decides the exit status while the
// remaining pictures are still drawn.
bool g_ok = true;

// Runs body at once on a fresh image of w by h pixels, so coordinates in the bodies below are
// pixels from the top left corner.
void draw(const char* name, int w, int h, const std::function<void(QPainter&)>& body) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without the fill they would show wherever body paints
  // nothing.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is saved.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    body(p);
  }
  // One of the names is Chinese, hence UTF-8.
  const QString path = QDir(g_outDir).filePath(QString::fromUtf8(name));
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    g_ok = false;
  }
}

// Round caps reach half the width past each end. The bar of min.png, drawn from x = 2 to 12 with
// width 2, therefore covers 1 to 13 of its 14 pixels.
QPen line(const QColor& c, qreal width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The size is in pixels, not points, so the text keeps its size whatever the screen's resolution
// is.
QFont uiFont(int pixelSize, bool bold) {
  QFont f(QStringLiteral("WenQuanYi Micro Hei"));
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

// A USB stick standing upright in the rectangle r: a rounded body with a
// connector on top and a small light near the bottom.
void stick(QPainter& p, const QRectF& r, const QColor& stroke, const QColor& fill, qreal width) {
  // All parts are shares of r. For the icon's 20 by 44 rectangle the connector is 11.2 by 12.32
  // and the body takes the 31.68 below it. The outline is centred on the edges, so with width 3
  // the body covers 23 pixels across; r needs that margin.
  const qreal plugW = r.width() * 0.56;
  const qreal plugH = r.height() * 0.28;
  const QRectF plug(r.center().x() - plugW / 2, r.top(), plugW, plugH);
  const QRectF body(r.left(), r.top() + plugH, r.width(), r.height() - plugH);
  p.setPen(line(stroke, width));
  p.setBrush(fill);
  p.drawRoundedRect(body, r.width() * 0.18, r.width() * 0.18);
  p.setBrush(Qt::NoBrush);
  p.drawRect(plug);
  // Each slot starts a fifth of the connector's width from its side and is 22% wide, which leaves
  // 16% between the two.
  const qreal slot = plugW * 0.22;
  p.setBrush(stroke);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(plug.left() + plugW * 0.2, plug.top() + plugH * 0.35, slot, plugH * 0.3));
  p.drawRect(QRectF(plug.right() - plugW * 0.2 - slot, plug.top() + plugH * 0.35, slot, plugH * 0.3));
  // The light grows with the pen, not with r, so it stays in proportion to the outline.
  p.drawEllipse(QPointF(body.center().x(), body.bottom() - body.height() * 0.2), width * 0.9, width * 0.9);
}

// The screen takes the upper 72% of r, the stand and foot the rest. The foot is raised by half the
// pen's width so that its lower edge ends on r's bottom: for r from 8 to 38 and width 2.4 it is
// drawn at 36.8.
void monitor(QPainter& p, const QRectF& r, const QColor& c, qreal width) {
  const QRectF screen(r.left(), r.top(), r.width(), r.height() * 0.72);
  p.setPen(line(c, width));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(screen, width * 1.2, width * 1.2);
  const qreal cx = r.center().x();
  p.drawLine(QPointF(cx, screen.bottom()), QPointF(cx, r.bottom() - width / 2));
  p.drawLine(QPointF(cx - r.width() * 0.22, r.bottom() - width / 2), QPointF(cx + r.width() * 0.22, r.bottom() - width / 2));
}

// Both barbs run back from the tip at 45 degrees, head pixels sideways and up.
void downArrow(QPainter& p, QPointF top, qreal length, qreal head, const QColor& c, qreal width) {
  p.setPen(line(c, width));
  const QPointF tip(top.x(), top.y() + length);
  p.drawLine(top, tip);
  p.drawLine(tip, QPointF(tip.x() - head, tip.y() - head));
  p.drawLine(tip, QPointF(tip.x() + head, tip.y() - head));
}

void topBand(QPainter& p, int w, int h) {
  // The gradient runs from corner to corner, so the band gets lighter to the right and downwards.
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(36, 116, 226));
  g.setColorAt(1, QColor(58, 146, 246));
  p.fillRect(0, 0, w, h, g);
  // Two soft circles of light on the right, behind the logo.
  p.setPen(Qt::NoPen);
  // Centres and radii scale with the band, and the image edge cuts off what sticks out. At 881 by
  // 200 the first circle has radius 220 around (757.66, 30); the second is centred 50 pixels below
  // the band. Where they overlap, the light adds up.
  p.setBrush(QColor(255, 255, 255, 14));
  p.drawEllipse(QPointF(w * 0.86, h * 0.15), h * 1.1, h * 1.1);
  p.setBrush(QColor(255, 255, 255, 10));
  p.drawEllipse(QPointF(w * 0.62, h * 1.25), h * 0.9, h * 0.9);
}

void categoryTile(const char* name, const char* caption) {
  // The monitor ends at y = 38 and the caption's box starts at 40, so they don't touch. Capturing
  // the bare pointer is enough, as draw runs the body before it returns.
  draw(name, 100, 70, [caption](QPainter& p) {
    monitor(p, QRectF(34, 8, 32, 30), kGrey, 2.4);
    p.setPen(QColor(85, 85, 85));
    p.setFont(uiFont(16, true));
    p.drawText(QRectF(0, 40, 100, 26), Qt::AlignCenter, QString::fromUtf8(caption));
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Needed before text is drawn. It also takes Qt's own options, such as -platform offscreen, out
  // of argc, so the count below sees only what is left.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vostrel-draw-images OUTDIR\n");
    return 2;
  }
  g_outDir = QString::fromLocal8Bit(argv[1]);
  // An existing folder is fine here. If it can't be made, the saves fail and report it.
  QDir().mkpath(g_outDir);

  // --- window icon and logo
  draw("icon.png", 64, 64, [](QPainter& p) {
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(64, 150, 250));
    g.setColorAt(1, kBlueDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    stick(p, QRectF(22, 10, 20, 44), kWhite, QColor(255, 255, 255, 60), 3);
  });
  draw("logo.png", 62, 62, [](QPainter& p) {
    p.setPen(line(kWhite, 3));
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawEllipse(QRectF(3, 3, 56, 56));
    stick(p, QRectF(22, 13, 18, 36), kWhite, QColor(255, 255, 255, 70), 2.5);
  });
  draw("topbk.png", 881, 200, [](QPainter& p) { topBand(p, 881, 200); });

  // --- title bar
  draw("min.png", 14, 14, [](QPainter& p) {
    p.setPen(line(kWhite, 2));
    p.drawLine(QPointF(2, 7), QPointF(12, 7));
  });
  draw("btn_close.png", 14, 14, [](QPainter& p) {
    p.setPen(line(kWhite, 2));
    p.drawLine(QPointF(2.5, 2.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 2.5), QPointF(2.5, 11.5));
  });

  // --- page buttons: white outlines on the blue band
  draw("zere-top.png", 40, 40, [](QPainter& p) { stick(p, QRectF(12, 3, 16, 34), kWhite, Qt::NoBrush, 2.4); });
  draw("windows.png", 40, 40, [](QPainter& p) {
    monitor(p, QRectF(3, 5, 34, 30), kWhite, 2.4);
    // The tip lands at (20, 20), above the screen's lower edge at 26.6, so the arrow stays inside
    // the monitor.
    downArrow(p, QPointF(20, 9), 11, 4.5, kWhite, 2.4);
  });
  draw("newmen.png", 47, 40, [](QPainter& p) {
    // An open book.
    p.setPen(line(kWhite, 2.4));
    p.setBrush(Qt::NoBrush);
    // The right page mirrors the left about x = 23.5: each pair of x values adds up to 47, the
    // image's width. Both paths stay open at the spine, and the line drawn there closes them.
    QPainterPath left;
    left.moveTo(23.5, 10);
    left.cubicTo(18, 6, 10, 6, 4, 8);
    left.lineTo(4, 33);
    left.cubicTo(10, 31, 18, 31, 23.5, 35);
    QPainterPath right;
    right.moveTo(23.5, 10);
    right.cubicTo(29, 6, 37, 6, 43, 8);
    right.lineTo(43, 33);
    right.cubicTo(37, 31, 29, 31, 23.5, 35);
    p.drawPath(left);
    p.drawPath(right);
    p.drawLine(QPointF(23.5, 10), QPointF(23.5, 35));
    p.setPen(line(kWhite, 1.6));
    for (qreal y : {15.0, 20.0, 25.0}) {
      // The text lines drop half a pixel towards the spine.
      p.drawLine(QPointF(9, y), QPointF(19, y + 0.5));
      p.drawLine(QPointF(28, y + 0.5), QPointF(38, y));
    }
  });
  draw("feedback.png", 41, 40, [](QPainter& p) {
    // A speech bubble with three lines of text.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(4, 5, 33, 24), 5, 5);
    QPainterPath tail;
    // The tail starts at y = 28, one pixel inside the bubble's bottom at 29. That overlap lets
    // united merge them into one outline, with no line across the tail's mouth.
    tail.moveTo(11, 28);
    tail.lineTo(9, 36);
    tail.lineTo(19, 28);
    p.setPen(line(kWhite, 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(bubble.united(tail).simplified());
    p.setPen(line(kWhite, 2));
    p.drawLine(QPointF(11, 12), QPointF(30, 12));
    p.drawLine(QPointF(11, 17), QPointF(30, 17));
    p.drawLine(QPointF(11, 22), QPointF(23, 22));
  });
  draw("web.png", 40, 40, [](QPainter& p) {
    // A globe.
    p.setPen(line(kWhite, 2.4));
    p.setBrush(Qt::NoBrush);
    const QRectF r(5, 5, 30, 30);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(13, 5, 14, 30));
    p.drawLine(QPointF(20, 5), QPointF(20, 35));
    p.drawLine(QPointF(5, 20), QPointF(35, 20));
    p.setPen(line(kWhite, 1.8));
    // At 7.5 from the centre, the circle of radius 15 is about 13 wide to each side, so lines from
    // 8 to 32 just meet it with their round caps.
    p.drawLine(QPointF(8, 12.5), QPointF(32, 12.5));
    p.drawLine(QPointF(8, 27.5), QPointF(32, 27.5));
  });
  draw("btn_press_bk.png", 80, 70, [](QPainter& p) {
    // The checked page: a light rounded plate with a thin lighter rim.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(QColor(255, 255, 255, 38));
    // The half-pixel offset puts the one-pixel rim on pixel centres, so it fills the outermost
    // pixels sharply.
    p.drawRoundedRect(QRectF(0.5, 0.5, 79, 69), 10, 10);
  });

  // --- page 1
  draw("zere-big.png", 80, 110, [](QPainter& p) {
    QLinearGradient g(0, 0, 0, 110);
    g.setColorAt(0, QColor(64, 150, 250));
    g.setColorAt(1, kBlueDark);
    // The connector, then the body over it.
    p.setPen(line(kLightGrey.darker(115), 3));
    p.setBrush(QColor(236, 236, 236));
    p.drawRoundedRect(QRectF(24, 4, 32, 30), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kLightGrey.darker(115));
    p.drawRect(QRectF(30, 13, 7, 7));
    p.drawRect(QRectF(43, 13, 7, 7));
    p.setBrush(g);
    // The body starts at y = 30 and covers the connector's lower edge, which is at 34.
    p.drawRoundedRect(QRectF(14, 30, 52, 76), 10, 10);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(20, 36, 10, 64), 5, 5);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(40, 92), 4, 4);
  });
  draw("bigicon.png", 100, 100, [](QPainter& p) {
    // The tips' default picture: a light bulb in a pale blue disc.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(231, 241, 253));
    p.drawEllipse(QRectF(4, 4, 92, 92));
    p.setPen(line(kBlue, 4));
    p.setBrush(Qt::NoBrush);
    // The bulb mirrors itself about x = 50, and closing the path draws the neck's lower edge.
    QPainterPath bulb;
    bulb.moveTo(41, 64);
    bulb.cubicTo(41, 56, 30, 52, 30, 40);
    bulb.cubicTo(30, 28, 39, 21, 50, 21);
    bulb.cubicTo(61, 21, 70, 28, 70, 40);
    bulb.cubicTo(70, 52, 59, 56, 59, 64);
    bulb.closeSubpath();
    p.drawPath(bulb);
    p.drawLine(QPointF(42, 71), QPointF(58, 71));
    p.drawLine(QPointF(45, 78), QPointF(55, 78));
    p.setPen(line(kBlue, 3));
    p.drawLine(QPointF(50, 64), QPointF(50, 48));
    p.drawLine(QPointF(44, 44), QPointF(50, 48));
    p.drawLine(QPointF(56, 44), QPointF(50, 48));
  });
  draw("dropdown.png", 12, 8, [](QPainter& p) {
    p.setPen(line(kBlue, 2));
    p.drawLine(QPointF(1.5, 1.5), QPointF(6, 6));
    p.drawLine(QPointF(6, 6), QPointF(10.5, 1.5));
  });

  // --- page 2
  categoryTile("win7.png", "Win 7");
  categoryTile("win8.png", "Win 8");
  categoryTile("win10.png", "Win 10");
  categoryTile("xp.png", "XP");
  draw("ic_neterror.png", 128, 128, [](QPainter& p) {
    // A grey cloud crossed out by one stroke.
    QPainterPath cloud;
    // The parts overlap; the default odd-even rule would leave holes where two of them meet.
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(QRectF(14, 52, 40, 40));
    cloud.addEllipse(QRectF(36, 28, 54, 54));
    cloud.addEllipse(QRectF(76, 50, 38, 38));
    cloud.addRoundedRect(QRectF(34, 62, 60, 30), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 214, 214));
    p.drawPath(cloud.simplified());
    // The near-white stroke is twice as wide as the grey one drawn over it, which leaves a gap of
    // 2.5 pixels on each side between the stroke and the cloud.
    p.setPen(line(QColor(248, 248, 248), 10));
    p.drawLine(QPointF(34, 22), QPointF(96, 106));
    p.setPen(line(QColor(158, 158, 158), 5));
    p.drawLine(QPointF(34, 22), QPointF(96, 106));
  });
  draw("下载.png", 72, 28, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(0.5, 0.5, 71, 27), 6, 6);
    downArrow(p, QPointF(17, 7), 12, 4, kWhite, 2);
    p.setPen(line(kWhite, 2));
    // A ground line, centred under the arrow's tip at (17, 19).
    p.drawLine(QPointF(11, 22), QPointF(23, 22));
    // Text takes its colour from the pen.
    p.setPen(kWhite);
    p.setFont(uiFont(14, false));
    p.drawText(QRectF(28, 0, 40, 28), Qt::AlignCenter, QStringLiteral("下载"));
  });

  // --- page 4 and the bottom band
  draw("add.png", 28, 28, [](QPainter& p) {
    p.setPen(line(QColor(84, 84, 84), 2));
    p.drawLine(QPointF(14, 4), QPointF(14, 24));
    p.drawLine(QPointF(4, 14), QPointF(24, 14));
  });
  draw("update.png", 14, 14, [](QPainter& p) {
    // Two arrows chasing each other round a circle.
    p.setPen(line(kBlue, 1.6));
    p.setBrush(Qt::NoBrush);
    const QRectF r(2, 2, 10, 10);
    // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. The arcs run
    // from 30 to 160 and from 210 to 340 degrees, leaving two gaps of 50.
    p.drawArc(r, 30 * 16, 130 * 16);
    p.drawArc(r, 210 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // Draws a triangle around at, with its tip 3 pixels along angle and two corners 2.4 pixels
    // away, 2.3 radians to either side. The sines are negated because y grows downwards in the
    // image.
    const auto head = [&p](QPointF at, qreal angle) {
      QPainterPath tri;
      tri.moveTo(at + QPointF(std::cos(angle) * 3, -std::sin(angle) * 3));
      tri.lineTo(at + QPointF(std::cos(angle + 2.3) * 2.4, -std::sin(angle + 2.3) * 2.4));
      tri.lineTo(at + QPointF(std::cos(angle - 2.3) * 2.4, -std::sin(angle - 2.3) * 2.4));
      tri.closeSubpath();
      p.drawPath(tri);
    };
    // Each head sits where its arc starts and points along the tangent, clockwise. The first is at
    // 30 degrees, about (11.33, 4.5), and points to -60; the second is the same turned by half a
    // circle, at (2.67, 9.5).
    head(QPointF(7 + 5 * std::cos(M_PI / 6), 7 - 5 * std::sin(M_PI / 6)), -M_PI / 2 + M_PI / 6);
    head(QPointF(7 + 5 * std::cos(7 * M_PI / 6), 7 - 5 * std::sin(7 * M_PI / 6)), M_PI / 2 + M_PI / 6);
  });

  return g_ok ? 0 : 1;
}
