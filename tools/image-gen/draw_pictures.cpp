// Draws the window pictures under resources/images and the application icon
// under resources/icons (run once by hand; the files it wrote are checked in).
// Not part of the build:
//   g++ -std=c++17 -fPIC draw_pictures.cpp $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen ./a.out
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <vector>
// Taken from the source path given to the compiler. If that path was relative, the program has to
// run from the directory it was compiled in.
const QString resources = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../resources/";
// Nothing here creates this directory, unlike icons/ in DrawIcons(), so it must exist before the
// run.
const QString out = resources + "images/";
QImage blank(int w, int h) {
  QImage i(w, h, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so the transparent fill is needed before shapes are drawn
  // that leave parts uncovered.
  i.fill(Qt::transparent);
  return i;
}

// The application icon on a 256-unit square, as a few flat shapes, so that
// the PNG sizes and the scalable SVG are drawn from one description: a chip
// with an arrow going into it, the program button's picture on a tile.
struct IconShape {
  enum Kind { RoundedRect, Line, Polygon, Circle } kind;
  std::vector<QPointF> points;  // rect: top left and bottom right; circle: centre
  qreal radius;                 // corner or circle radius
  QColor fill;                  // invalid: none
  QColor stroke;                // invalid: none
  qreal width;
};
// The order is the painting order, later shapes covering earlier ones: the tile, the pins, the
// chip body, then the dot and the arrow.
std::vector<IconShape> IconShapes() {
  const QColor sky(94, 174, 255), navy(1, 29, 50), chip(12, 62, 104), amber(255, 200, 60);
  std::vector<IconShape> shapes = {
      {IconShape::RoundedRect, {{16, 16}, {240, 240}}, 40, navy, sky, 8},
  };
  for (int i = 0; i < 5; ++i) {
    // Gives 84, 106, 128, 150 and 172, centred on 128, the middle of the tile. The pins run two
    // units into the body (upper ones to 124, body from 122), and the body, painted later, hides
    // those ends.
    const qreal x = 84 + 22 * i;
    shapes.push_back({IconShape::Line, {{x, 106}, {x, 124}}, 0, {}, sky, 9});
    shapes.push_back({IconShape::Line, {{x, 196}, {x, 214}}, 0, {}, sky, 9});
  }
  shapes.push_back({IconShape::RoundedRect, {{62, 122}, {194, 198}}, 10, chip, sky, 7});
  shapes.push_back({IconShape::Circle, {{86, 176}}, 8, amber, {}, 0});
  // Clockwise from the top left of the shaft. The head is widest at y 62, from 76 to 180, and the
  // tip at 128 points at the middle pin.
  shapes.push_back({IconShape::Polygon,
                    {{106, 30}, {150, 30}, {150, 62}, {180, 62}, {128, 102}, {76, 62}, {106, 62}},
                    0,
                    amber,
                    {},
                    0});
  return shapes;
}
void PaintIcon(QPainter& p, int size) {
  p.setRenderHint(QPainter::Antialiasing);
  // Pen widths scale with the coordinates: at size 48 the factor is 0.1875, so the tile's 8-unit
  // outline becomes 1.5 pixels.
  p.scale(size / 256.0, size / 256.0);
  for (const IconShape& s : IconShapes()) {
    // Brush and pen are both set for each shape, so nothing carries over from the shape before.
    p.setBrush(s.fill.isValid() ? QBrush(s.fill) : Qt::NoBrush);
    p.setPen(s.stroke.isValid() ? QPen(s.stroke, s.width, Qt::SolidLine, Qt::RoundCap)
                                : QPen(Qt::NoPen));
    switch (s.kind) {
      case IconShape::RoundedRect:
        p.drawRoundedRect(QRectF(s.points[0], s.points[1]), s.radius, s.radius);
        break;
      case IconShape::Line:
        p.drawLine(s.points[0], s.points[1]);
        break;
      case IconShape::Polygon:
        p.drawPolygon(QPolygonF(QList<QPointF>(s.points.begin(), s.points.end())));
        break;
      case IconShape::Circle:
        p.drawEllipse(s.points[0], s.radius, s.radius);
        break;
    }
  }
}
QString SvgPaint(const IconShape& s) {
  // The leading space lets this follow an element that is still open. "none" has to be written out
  // because SVG fills with black by default, while a missing stroke already means no outline.
  // Amber comes out as #ffc83c.
  QString paint = QString(" fill=\"%1\"").arg(s.fill.isValid() ? s.fill.name() : "none");
  if (s.stroke.isValid())
    paint += QString(" stroke=\"%1\" stroke-width=\"%2\" stroke-linecap=\"round\"")
                 .arg(s.stroke.name())
                 .arg(s.width);
  return paint;
}
// Must handle the same kinds as PaintIcon(), or the SVG and the PNG files drift apart. Coordinates
// go in unscaled, as the viewBox is the same 256-unit square.
QString IconSvg() {
  QString svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 256 256\">\n";
  for (const IconShape& s : IconShapes()) {
    const QPointF a = s.points[0];
    switch (s.kind) {
      case IconShape::RoundedRect: {
        const QPointF b = s.points[1];
        // SVG wants a width and height where the shape holds two corners: the tile's 16 and 240
        // give 224.
        svg += QString("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"")
                   .arg(a.x())
                   .arg(a.y())
                   .arg(b.x() - a.x())
                   .arg(b.y() - a.y())
                   .arg(s.radius);
        break;
      }
      case IconShape::Line:
        svg += QString("  <line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\"")
                   .arg(a.x())
                   .arg(a.y())
                   .arg(s.points[1].x())
                   .arg(s.points[1].y());
        break;
      case IconShape::Polygon: {
        QStringList points;
        // Yields pairs such as "106,30 150,30", the form the points attribute takes.
        for (const QPointF& p : s.points) points << QString("%1,%2").arg(p.x()).arg(p.y());
        svg += QString("  <polygon points=\"%1\"").arg(points.join(' '));
        break;
      }
      case IconShape::Circle:
        svg +=
            QString("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\"").arg(a.x()).arg(a.y()).arg(s.radius);
        break;
    }
    // Each case above leaves its tag open; the paint attributes and the closing are added here for
    // all of them.
    svg += SvgPaint(s) + "/>\n";
  }
  return svg + "</svg>\n";
}
void DrawIcons() {
  const QString icons = resources + "icons/";
  QDir().mkpath(icons);
  for (int size : {48, 128, 256}) {
    QImage img = blank(size, size);
    QPainter p(&img);
    PaintIcon(p, size);
    // Ends painting before the image is saved.
    p.end();
    img.save(icons + QString("vardel-%1.png").arg(size));
  }
  QFile svg(icons + "vardel.svg");
  if (svg.open(QIODevice::WriteOnly)) svg.write(IconSvg().toUtf8());
}

int main(int argc, char** argv) {
  // Qt needs the application object before fonts can be used, as the strip's text does further
  // down.
  QGuiApplication app(argc, argv);
  DrawIcons();
  const QColor sky(94, 174, 255), navy(1, 29, 50);
  {  // program button: a chip with an arrow into it
    QImage img = blank(70, 50);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sky, 2));
    // The pins stand at 26, 32, 38, 44 and 50, centred on 38 like the body and the arrow tip. They
    // are drawn first so that the body's outline lies over their inner ends.
    for (int i = 0; i < 5; ++i) {
      p.drawLine(26 + i * 6, 24, 26 + i * 6, 20);
      p.drawLine(26 + i * 6, 46, 26 + i * 6, 50);
    }
    p.setBrush(navy);
    p.drawRoundedRect(QRectF(20, 24, 36, 22), 3, 3);
    p.setBrush(sky);
    // Stays in force for the arrow and the dot, which have no outline.
    p.setPen(Qt::NoPen);
    QPainterPath arrow;
    arrow.moveTo(30, 0);
    arrow.lineTo(46, 0);
    arrow.lineTo(46, 9);
    arrow.lineTo(54, 9);
    arrow.lineTo(38, 21);
    arrow.lineTo(22, 9);
    arrow.lineTo(30, 9);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.setBrush(QColor(255, 200, 60));
    p.drawEllipse(QPointF(26, 40), 2.5, 2.5);
    img.save(out + "send.png");
  }
  {  // clear: a sheet with lines being wiped
    QImage img = blank(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sky, 1.5));
    p.setBrush(navy);
    p.drawRoundedRect(QRectF(5, 3, 20, 26), 2, 2);
    // Four lines, at y 9, 13, 17 and 21.
    for (int y = 9; y <= 21; y += 4) p.drawLine(9, y, 21, y);
    p.setPen(QPen(QColor(255, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(16, 16, 28, 28);
    p.drawLine(28, 16, 16, 28);
    img.save(out + "clear.png");
  }
  {  // close: a power symbol
    QImage img = blank(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting at 120
    // and sweeping 300 degrees ends at 60, which leaves a 60-degree gap at the top for the
    // vertical stroke at x 16, the circle's centre.
    p.drawArc(QRectF(6, 7, 20, 20), 120 * 16, 300 * 16);
    p.drawLine(16, 4, 16, 16);
    img.save(out + "close.png");
  }
  {  // bottom strip decoration
    // Needs no transparent fill, because the gradient below covers every pixel.
    QImage img(200, 33, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 200, 0);
    g.setColorAt(0, navy);
    g.setColorAt(1, Qt::black);
    p.fillRect(img.rect(), g);
    p.setPen(QPen(sky, 1));
    p.drawLine(0, 26, 120, 26);
    p.drawLine(120, 26, 130, 16);
    p.drawLine(130, 16, 200, 16);
    p.setBrush(sky);
    // Sits on the bend where the slanted piece meets the upper line.
    p.drawEllipse(QPointF(130, 16), 2, 2);
    // Qt substitutes another font when this one is not installed, so the lettering depends on the
    // machine that draws it.
    QFont f("DejaVu Sans", 11, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.drawText(QRect(8, 2, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, "VARDEL");
    img.save(out + "strip.png");
  }
  {  // 16x16 action pictures
    QImage del = blank(16, 16);
    {
      // The inner block destroys the painter before the image is saved; the other pictures below
      // do the same.
      QPainter p(&del);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(255, 80, 80), 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(3, 3, 13, 13);
      p.drawLine(13, 3, 3, 13);
    }
    del.save(out + "delete.png");
    QImage save = blank(16, 16);
    {
      QPainter p(&save);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(sky, 1));
      p.setBrush(navy);
      // The half-pixel offsets put a 1-pixel pen exactly on whole pixels: centred on 1.5 it covers
      // column 1, where a whole number would blur it over two columns.
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setBrush(sky);
      p.drawRect(QRectF(4.5, 1.5, 7, 4));
      p.setBrush(QColor(220, 230, 240));
      p.drawRect(QRectF(3.5, 8.5, 9, 6));
    }
    save.save(out + "save.png");
    QImage pl = blank(16, 16);
    {
      QPainter p(&pl);
      p.fillRect(0, 3, 16, 5, Qt::white);
      p.fillRect(0, 8, 16, 5, QColor(220, 20, 60));
      p.setPen(QColor(120, 120, 120));
      p.setBrush(Qt::NoBrush);
      // A 1-pixel outline reaches one pixel past the given size, so 15 by 9 frames the 16 by 10
      // area of the two bands.
      p.drawRect(0, 3, 15, 9);
    }
    pl.save(out + "lang_pl.png");
    QImage en = blank(16, 16);
    {
      QPainter p(&en);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillRect(0, 3, 16, 10, QColor(1, 33, 105));
      // The order matters from here on: white diagonals, thinner red ones over them, then the
      // white cross and the red one inside it. The upright cross has to come last to cover the
      // diagonals in the middle.
      p.setPen(QPen(Qt::white, 3));
      p.drawLine(0, 3, 16, 13);
      p.drawLine(16, 3, 0, 13);
      p.setPen(QPen(QColor(200, 16, 46), 1));
      p.drawLine(0, 3, 16, 13);
      p.drawLine(16, 3, 0, 13);
      p.fillRect(6, 3, 4, 10, Qt::white);
      p.fillRect(0, 6, 16, 4, Qt::white);
      // Two pixels inside the white four, columns 7 and 8 of 6 to 9, which leaves a white edge one
      // pixel wide on both sides.
      p.fillRect(7, 3, 2, 10, QColor(200, 16, 46));
      p.fillRect(0, 7, 16, 2, QColor(200, 16, 46));
    }
    en.save(out + "lang_en.png");
  }
  return 0;
}
