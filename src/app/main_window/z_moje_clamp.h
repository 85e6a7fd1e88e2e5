#pragma once
// The range clamp of the number fields.

#include <QString>

class QLineEdit;

// Reads the field's text as a signed decimal integer (a sign and digits; any
// other text counts as the limit) and, when it lies below 0 or above the
// limit, replaces the text by the limit. A value in range is never rewritten,
// so leading zeros and the empty text stay.
void ClampEditValue(QLineEdit* field, int limit);

// The text that ClampEditValue would leave in a field holding text.
QString ClampedText(const QString& text, int limit);
