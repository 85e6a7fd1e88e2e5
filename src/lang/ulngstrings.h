#pragma once
// The message catalogue: the numbered texts that everything on screen at run
// time is taken from. Built-in Polish at start; each language load replaces
// all of them.

#include <QString>

// Messages 0 to 50.
constexpr int MessageCount = 51;
// Messages added since then. The language files' key 51 fills no message, so
// they are numbered from 52 on.
constexpr int FirstAddedMessage = 52;
constexpr int AddedMessageCount = 1;
constexpr int LastMessage = FirstAddedMessage + AddedMessageCount - 1;

// The settings file cannot be used; %1 is its path.
constexpr int UnusableSettingsFileMessage = 52;

// 0..50 and the added messages.
constexpr bool IsMessageNumber(int n) {
  return (n >= 0 && n < MessageCount) || (n >= FirstAddedMessage && n <= LastMessage);
}

// Message n as it reads now. Callers fetch it when they need it and keep no
// copy, so a language switch changes every text fetched after it.
const QString& Msg(int n);
void SetMsg(int n, const QString& text);

// Puts the built-in texts back (program start; tests).
void ResetMessageCatalogue();

// Caption of every message box. Empty until the main window sets it to the
// application title; no language load touches it.
QString& MessageBoxCaption();

extern const QString MissingMessageText;     // "error"
extern const QString FirmwareFileExtension;  // "BIN"
