#include "common/unit_text.h"

TUnitTextProblem UnitTextProblem(const QString& text) {
  if (text.isEmpty()) return TUnitTextProblem::Empty;
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) return TUnitTextProblem::ControlCharacter;
  if (text.size() > MaxUnitTextLength) return TUnitTextProblem::TooLong;
  return TUnitTextProblem::None;
}

QString UnitTextError(const QString& what, const QString& text) {
  switch (UnitTextProblem(text)) {
    case TUnitTextProblem::None:
      return {};
    case TUnitTextProblem::Empty:
      return QStringLiteral("%1 takes a text, not an empty one").arg(what);
    case TUnitTextProblem::ControlCharacter:
      return QStringLiteral("%1 \"%2\" holds a control character").arg(what, text);
    case TUnitTextProblem::TooLong:
      return QStringLiteral("%1 \"%2...\" is longer than %3 characters")
          .arg(what, text.left(MaxUnitTextLength))
          .arg(MaxUnitTextLength);
  }
  return {};
}
