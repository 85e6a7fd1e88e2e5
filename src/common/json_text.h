#pragma once
// JSON text that passes through a terminal unharmed. Qt writes DEL and the C1
// controls (U+0080 to U+009F) into JSON strings as they are, and a terminal
// takes the C1 ones, in UTF-8 too, for controls; written as \u escapes they
// come back exactly from any JSON reader.

#include <QByteArray>
#include <QString>

// Serialized JSON (UTF-8) with DEL and every C1 control written as \u00XX.
// Such a character can only stand inside a string, where the escape means
// the same character.
QByteArray EscapeJsonControls(const QByteArray& json);

// `text` as a JSON string literal, quotes included.
QByteArray JsonString(const QString& text);
