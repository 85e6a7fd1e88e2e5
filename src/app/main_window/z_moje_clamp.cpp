#include "app/main_window/z_moje_clamp.h"

#include <QLineEdit>
#include <QRegularExpression>

namespace {

// The field's number seen against the limit: -1 below 0, +1 above the limit,
// 0 in range. Digits too many for any integer type are still above the limit
// (or below 0 with a minus sign); they are not "not a number".
int PlaceAgainstLimit(const QString& text, int limit) {
  static const QRegularExpression integer(QStringLiteral("^([+-]?)([0-9]+)$"));
  const auto match = integer.match(text);
  if (!match.hasMatch()) return 0;  // counts as the limit itself
  const bool negative = match.captured(1) == QLatin1String("-");
  bool fits = false;
  const qlonglong magnitude = match.captured(2).toLongLong(&fits);
  if (!fits) return negative ? -1 : 1;
  const qlonglong value = negative ? -magnitude : magnitude;
  if (value < 0) return -1;
  return value > limit ? 1 : 0;
}

}  // namespace

void ClampEditValue(QLineEdit* field, int limit) {
  const QString clamped = ClampedText(field->text(), limit);
  if (clamped != field->text()) field->setText(clamped);
}

QString ClampedText(const QString& text, int limit) {
  return PlaceAgainstLimit(text, limit) != 0 ? QString::number(limit) : text;
}
