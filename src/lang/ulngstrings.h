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
  // Finding devices on a network: the window's dialog and vardel-cli scan.
  MsgFindDevices = 105,         // "Find devices"
  MsgScanRange = 106,           // "Range:"
  MsgScanStart = 107,           // "Scan"
  MsgScanStop = 108,            // "Stop"
  MsgScanAddress = 109,         // "Address"
  MsgScanPort = 110,            // "Port"
  MsgScanType = 111,            // "Device type"
  MsgScanUnknownType = 112,     // "unknown type"
  MsgScanNoTypeAnswer = 113,    // "no answer to the type query"
  MsgScanIdentify = 114,        // "Ask each device its type"
  MsgScanBadRange = 115,        // "Give an address range: ..."
  MsgScanProgress = 116,        // "%1 of %2 addresses scanned, %3 found"
  MsgFleetSkipped = 117,        // "skipped"
  MsgSkipOtherType = 118,       // "another device type"
  MsgFleetTotalsSkipped = 119,  // "%1 programmed, %2 failed, %3 stopped, %4 skipped"
  MsgLastAdded = MsgFleetTotalsSkipped,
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

// 0..50 and the added messages (keys between them that carry no text are none).
bool IsMessageNumber(int n);

// Puts the built-in texts back (program start; tests).
void ResetMessageCatalogue();

// Caption of every message box. Empty until the main window sets it to the
// application title; no language load touches it.
QString& MessageBoxCaption();

extern const QString MissingMessageText;     // "error"
extern const QString FirmwareFileExtension;  // "BIN"
