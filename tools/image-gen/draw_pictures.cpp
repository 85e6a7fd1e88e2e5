// Draws the window pictures under resources/images (run once by hand; the
// PNG files it wrote are checked in). Not part of the build.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
const QString out = "/work/main/resources/images/";
QImage blank(int w, int h) {
  QImage i(w, h, QImage::Format_ARGB32);
  i.fill(Qt::transparent);
  return i;
}
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QColor sky(94, 174, 255), navy(1, 29, 50);
  {  // program button: a chip with an arrow into it
    QImage img = blank(70, 50);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sky, 2));
    for (int i = 0; i < 5; ++i) {
      p.drawLine(26 + i * 6, 24, 26 + i * 6, 20);
      p.drawLine(26 + i * 6, 46, 26 + i * 6, 50);
    }
    p.setBrush(navy);
    p.drawRoundedRect(QRectF(20, 24, 36, 22), 3, 3);
    p.setBrush(sky);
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
    p.drawArc(QRectF(6, 7, 20, 20), 120 * 16, 300 * 16);
    p.drawLine(16, 4, 16, 16);
    img.save(out + "close.png");
  }
  {  // bottom strip decoration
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
    p.drawEllipse(QPointF(130, 16), 2, 2);
    QFont f("DejaVu Sans", 11, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.drawText(QRect(8, 2, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, "VARDEL");
    img.save(out + "strip.png");
  }
  {  // 16x16 action pictures
    QImage del = blank(16, 16);
    {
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
      p.drawRect(0, 3, 15, 9);
    }
    pl.save(out + "lang_pl.png");
    QImage en = blank(16, 16);
    {
      QPainter p(&en);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillRect(0, 3, 16, 10, QColor(1, 33, 105));
      p.setPen(QPen(Qt::white, 3));
      p.drawLine(0, 3, 16, 13);
      p.drawLine(16, 3, 0, 13);
      p.setPen(QPen(QColor(200, 16, 46), 1));
      p.drawLine(0, 3, 16, 13);
      p.drawLine(16, 3, 0, 13);
      p.fillRect(6, 3, 4, 10, Qt::white);
      p.fillRect(0, 6, 16, 4, Qt::white);
      p.fillRect(7, 3, 2, 10, QColor(200, 16, 46));
      p.fillRect(0, 7, 16, 2, QColor(200, 16, 46));
    }
    en.save(out + "lang_en.png");
  }
  return 0;
}
