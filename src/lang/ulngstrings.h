#pragma once
// The message catalogue: the numbered texts that everything on screen at run
// time is taken from. Built-in Polish at start; each language load replaces
// all of them. Safe to read from any thread while the window's thread loads a
// language: a reader gets a text either from before the load or from after.

#include <QString>
#include <utility>
#include <vector>

// Messages 0..50: every language file carries them.
constexpr int MessageCount = 51;

// Messages added later. They follow key 51, which the language files carry
// but which fills no message. A language file without them still loads: the
// built-in text then stands in.
enum TAddedMessage : int {
  MsgStopQuestion = 52,  // "Stop programming? The device stays in its bootloader ..."
  MsgStopLine = 53,      // "Programming stopped by the user"
  MsgPercent = 54,       // "%1 %"
  MsgKibOfTotal = 55,    // "%1 / %2 KiB"
  MsgRateMinutes = 56,   // "%1 KiB/s, %2 min left"
  MsgRateSeconds = 57,   // "%1 KiB/s, %2 s left"
  MsgStageFirst = 58,    // the names of the run stages, in the order of TRunStage
  MsgStageLast = 67,
  MsgStopping = 68,  // "Stopping..."
  // The summary of a call that programs several devices.
  MsgFleetProgrammed = 69,  // "programmed"
  MsgFleetFailed = 70,      // "failed"
  MsgFleetStopped = 71,     // "stopped"
  MsgFleetTotals = 72,      // "%1 programmed, %2 failed, %3 stopped"
  MsgFleetAttempt = 73,     // "Attempt %1 of %2"
  // The settings file cannot be used; %1 is its path.
  MsgSettingsFileUnusable = 74,
  MsgYes = 75,  // "Yes": the answers of a question box
  MsgNo = 76,   // "No"
  // The run journal's window (77 to 84 belong to other additions).
  MsgJournalTitle = 85,          // "Run journal": the window's caption, the tool button's tip
  MsgJournalFilter = 86,         // "Filter by target or image:"
  MsgJournalAll = 87,            // "All runs"
  MsgJournalFailedOnly = 88,     // "Failed only"
  MsgJournalExport = 89,         // "Export CSV..."
  MsgJournalColumnFirst = 90,    // the columns: Started, Station, Target, Outcome, Code, Image
  MsgJournalColumnLast = 95,
  MsgJournalCsvFilter = 96,      // "CSV files (*.csv)"
  MsgJournalUnwritable = 97,     // the warning box when the journal cannot be written; %1 why
  MsgJournalExportFailed = 98,   // "Cannot write %1: %2"
  MsgJournalLogTitle = 99,       // "Log of the run"
  MsgLastAdded = MsgJournalLogTitle,
};
constexpr int FirstAddedMessage = MsgStopQuestion;

// Message n (0..50 or an added one) as it reads now. Callers fetch it when
// they need it and keep no copy, so a language switch changes every text
// fetched after it.
QString Msg(int n);
void SetMsg(int n, const QString& text);

// Several messages at once: a reader sees all of them changed or none.
void SetMessages(const std::vector<std::pair<int, QString>>& texts);

// The text message n has at program start.
QString BuiltInMsg(int n);

// 0..50 and the added messages.
bool IsMessageNumber(int n);

// Puts the built-in texts back (program start; tests).
void ResetMessageCatalogue();

// Caption of every message box. Empty until the main window sets it to the
// application title; no language load touches it.
QString& MessageBoxCaption();

extern const QString MissingMessageText;     // "error"
extern const QString FirmwareFileExtension;  // "BIN"
