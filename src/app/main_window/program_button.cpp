#include "app/main_window/program_button.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QToolTip>

namespace {

constexpr int kCaptionGap = 6;  // between the caption and the picture
constexpr int kLinesGap = 8;    // between the picture and the progress lines
constexpr int kSideMargin = 4;  // left and right of the progress lines
constexpr int kFigurePixels = 15;
constexpr int kLinePixels = 11;

QFont SizedFont(const QFont& base, int pixels, bool bold) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

QString TButtonProgress::Text() const {
  QStringList parts;
  if (!overPicture.isEmpty()) parts << overPicture;
  for (const QString& line : underPicture)
    if (!line.isEmpty()) parts << line;
  return parts.join(QLatin1Char('\n'));
}

void TProgramButton::ShowProgress(const TButtonProgress& progress) {
  if (!showsProgress_) hint_ = toolTip();
  showsProgress_ = true;
  progress_ = progress;
  SetHintTexts(progress.Text());
  update();
}

void TProgramButton::ClearProgress() {
  if (!showsProgress_) return;
  showsProgress_ = false;
  progress_ = TButtonProgress();
  SetHintTexts(hint_);
  update();
}

void TProgramButton::SetHintTexts(const QString& text) {
  settingHint_ = true;
  setToolTip(text);
  setAccessibleDescription(text);
  settingHint_ = false;
  // A tooltip already up keeps up with the run instead of showing its first figures.
  if (QToolTip::isVisible() && underMouse()) QToolTip::showText(QCursor::pos(), text, this);
}

bool TProgramButton::event(QEvent* event) {
  // A language switch during a run sets the new hint: it is the one to give
  // back at the end, while the progress keeps the tooltip.
  if (event->type() == QEvent::ToolTipChange && showsProgress_ && !settingHint_) {
    hint_ = toolTip();
    SetHintTexts(progress_.Text());
  }
  return QToolButton::event(event);
}

void TProgramButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken))
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
  const QFontMetrics metrics(font());
  const int captionHeight = metrics.height();
  const QSize picture = iconSize();
  const int top = (height() - captionHeight - kCaptionGap - picture.height()) / 2;
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(QRect(0, top, width(), captionHeight), Qt::AlignCenter, text());
  const QRect pictureRect((width() - picture.width()) / 2, top + captionHeight + kCaptionGap,
                          picture.width(), picture.height());
  icon().paint(&painter, pictureRect, Qt::AlignCenter,
               isEnabled() ? QIcon::Normal : QIcon::Disabled);
  if (!showsProgress_) return;
  PaintOverPicture(painter, pictureRect);
  PaintUnderPicture(painter, pictureRect);
}

// The figure sits on a dark plate, so that it reads on any picture.
void TProgramButton::PaintOverPicture(QPainter& painter, const QRect& picture) {
  if (progress_.overPicture.isEmpty()) return;
  painter.save();
  painter.setFont(SizedFont(font(), kFigurePixels, true));
  const QFontMetrics metrics(painter.font());
  QRect plate = metrics.boundingRect(progress_.overPicture).adjusted(-5, -2, 5, 2);
  plate.moveCenter(picture.center());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 190));
  painter.drawRoundedRect(plate, 4, 4);
  painter.setPen(Qt::white);
  painter.drawText(plate, Qt::AlignCenter, progress_.overPicture);
  painter.restore();
}

void TProgramButton::PaintUnderPicture(QPainter& painter, const QRect& picture) {
  painter.save();
  painter.setFont(SizedFont(font(), kLinePixels, false));
  const QFontMetrics metrics(painter.font());
  const int lineWidth = width() - 2 * kSideMargin;
  int y = picture.bottom() + 1 + kLinesGap;
  for (const QString& line : progress_.underPicture) {
    const QRect room(kSideMargin, y, lineWidth, height() - y);
    const QRect used =
        metrics.boundingRect(room, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, line);
    painter.drawText(room, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, line);
    y = used.bottom() + 1 + 2;
  }
  painter.restore();
}
