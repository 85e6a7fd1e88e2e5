#pragma once
// The message catalogue: 51 numbered texts that everything on screen at run
// time is taken from. Built-in Polish at start; each language load replaces
// all of them.

#include <QString>

constexpr int MessageCount = 51;

// Message n (0..50) as it reads now. Callers fetch it when they need it and
// keep no copy, so a language switch changes every text fetched after it.
const QString& Msg(int n);
void SetMsg(int n, const QString& text);

// Puts the built-in texts back (program start; tests).
void ResetMessageCatalogue();

// Caption of every message box. Empty until the main window sets it to the
// application title; no language load touches it.
QString& MessageBoxCaption();

extern const QString MissingMessageText;     // "error"
extern const QString FirmwareFileExtension;  // "BIN"
