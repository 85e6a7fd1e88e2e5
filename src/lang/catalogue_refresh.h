#pragma once
// Fills the message catalogue from the MSG section of a language document.

#include <QString>

class TIniDocument;

// Without an MSG section every message keeps its text. Otherwise message N
// takes the value of key N, or when the key is missing MissingMessageText
// (messages 0..50) or the built-in text (the added messages), with the
// escapes \r\n (line break) and \t (tab) turned into their characters. All
// messages change at once.
void RefreshMessageCatalogue(const TIniDocument& document);

// The two escapes of a message text, letter case ignored: \r\n -> CR LF, then \t -> tab.
QString UnescapeMessageText(QString text);
