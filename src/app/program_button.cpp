/*
 * Paints a tool button by hand, caption above picture, with the style's panel drawn only while the
 * mouse is over it or it is pressed.
 */
#include "app/program_button.h"

#include <QPainter>
#include <QStyleOptionToolButton>

void TProgramButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken))
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
  const QFontMetrics metrics(font());
  const int captionHeight = metrics.height();
  const QSize picture = iconSize();
  // Caption, a gap of 6 and picture are centred as one block: height 100, caption 16 and picture
  // 48 give top 15.
  const int top = (height() - captionHeight - 6 - picture.height()) / 2;
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(QRect(0, top, width(), captionHeight), Qt::AlignCenter, text());
  const QRect pictureRect((width() - picture.width()) / 2, top + captionHeight + 6, picture.width(),
                          picture.height());
  icon().paint(&painter, pictureRect, Qt::AlignCenter,
               isEnabled() ? QIcon::Normal : QIcon::Disabled);
}
