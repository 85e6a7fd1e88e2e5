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
  // The run journal's window.
  MsgJournalTitle = 77,        // "Run journal": the window's caption, the tool button's tip
  MsgJournalFilter = 78,       // "Filter by target or image:"
  MsgJournalAll = 79,          // "All runs"
  MsgJournalFailedOnly = 80,   // "Failed only"
  MsgJournalExport = 81,       // "Export CSV..."
  MsgJournalColumnFirst = 82,  // the columns: Started, Station, Target, Outcome, Code, Image
  MsgJournalColumnLast = 87,
  MsgJournalCsvFilter = 88,     // "CSV files (*.csv)"
  MsgJournalUnwritable = 89,    // the warning box when the journal cannot be written; %1 why
  MsgJournalExportFailed = 90,  // "Cannot write %1: %2"
  MsgJournalLogTitle = 91,      // "Log of the run"
  // Finding devices on a network: the window's dialog and vardel-cli scan.
  MsgFindDevices = 92,          // "Find devices"
  MsgScanRange = 93,            // "Range:"
  MsgScanStart = 94,            // "Scan"
  MsgScanStop = 95,             // "Stop"
  MsgScanAddress = 96,          // "Address"
  MsgScanPort = 97,             // "Port"
  MsgScanType = 98,             // "Device type"
  MsgScanUnknownType = 99,      // "unknown type"
  MsgScanNoTypeAnswer = 100,    // "no answer to the type query"
  MsgScanIdentify = 101,        // "Ask each device its type"
  MsgScanBadRange = 102,        // "Give an address range: ..."
  MsgScanProgress = 103,        // "%1 of %2 addresses scanned, %3 found"
  MsgFleetSkipped = 104,        // "skipped"
  MsgSkipOtherType = 105,       // "another device type"
  MsgFleetTotalsSkipped = 106,  // "%1 programmed, %2 failed, %3 stopped, %4 skipped"
  // The station mode.
  MsgStationMode = 107,         // "Station mode"
  MsgStationWaiting = 108,      // "Waiting for a device"
  MsgStationProgramming = 109,  // "Programming %1 %"
  MsgStationDone = 110,         // "Done, take the device off"
  MsgStationFailed = 111,       // "Failed #%1"
  MsgStationRefused = 112,      // "Another device type #%1"
  MsgStationCounters = 113,     // "Programmed: %1, failed: %2, refused: %3, first-pass yield: %4 %"
  MsgStationRetry = 114,        // "Retry"
  MsgStationLeave = 115,    // "A device is being programmed. Stop the run and leave station mode?"
  MsgStationAll = 116,      // "All jigs"
  MsgStationStopped = 117,  // "Stopped"
  MsgStationPresets = 118,  // "Further jigs from the saved presets:"
  // The journal's records that a window could not write, said at its close.
  MsgJournalKeptAtClose = 119,  // at the window's close: %1 records not written, kept in file %2
  MsgJournalLostAtClose = 120,  // at the window's close: %1 records not written nor kept; %2 why
  // The journal window: the journal it reads, its reading and its export.
  MsgJournalSharedButton = 121,  // "Shared journal..."
  MsgJournalSharedUrl = 122,     // the dialog's prompt for the URL
  MsgJournalUseShared = 123,     // "Read this journal"
  MsgJournalUseLocal = 124,      // "Local journal"
  MsgJournalUrlRefused = 125,    // "This URL cannot be used: %1"
  MsgJournalInUse = 126,         // "Journal: %1" (a path or a URL without secrets)
  MsgJournalSharedAway = 127,    // the fallback note; %1 why
  MsgJournalReading = 128,       // "Reading..."
  MsgJournalExporting = 129,     // "Exporting %1 runs..."
  MsgJournalCancel = 130,        // "Cancel"
  // The journal window's charts.
  MsgChartRunsPerHour = 131,  // "Runs per hour"
  MsgChartRunsPerDay = 132,   // "Runs per day"
  MsgChartYield = 133,        // "First-pass yield"
  MsgChartCodes = 134,        // "Failed runs by run code"
  MsgChartSpan = 135,         // "Span:"
  MsgChartLastDay = 136,      // "Last 24 hours"
  MsgChartLastWeek = 137,     // "Last 7 days"
  MsgChartLastMonth = 138,    // "Last 30 days"
  MsgChartFailedRuns = 139,   // "Failed runs: %1"
  MsgChartShowAll = 140,      // "Show all runs": forgets the bar clicked
  // Released images only.
  MsgNotReleased = 141,             // %1 sha256, %2 type, %3 file
  MsgReleaseWithdrawn = 142,        // %1 sha256, %2 type, %3 who, %4 when, %5 file
  MsgReleasedForOtherType = 143,    // %1 sha256, %2 type, %3 file
  MsgReleaseNoType = 144,           // %1 sha256
  MsgReleaseSharedAway = 145,       // %1 URL, %2 sha256, %3 why
  MsgReleaseUnreadable = 146,       // %1 sha256, %2 why
  MsgReleasedOnlyBox = 147,         // the window's checkbox
  MsgReleasedOnlySharedRule = 148,  // %1 URL: why released-only is in force
  MsgReleasedColumn = 149,          // the journal window's column
  MsgReleaseWithdrawnMark = 150,    // a withdrawn image in that column
  MsgReleasedYesMark = 151,         // an image released for its run's type, in that column
  MsgReleasedNoMark = 152,          // one never released for it
  // A rule of the line that cannot be told refuses the run.
  MsgReleaseRuleUnreadable =
      153,  // %1 URL, %2 sha256, %3 why: the server answers, the rule is not given
  MsgReleaseRuleNeverRead = 154,  // %1 URL, %2 sha256, %3 why: server away, no rule kept
  MsgReleaseRuleKeptUnreadable =
      155,  // %1 URL, %2 sha256, %3 why away, %4 why the kept rule cannot be read
  // The station's tile and counters.
  MsgStationNotStarted = 156,       // a run that could not begin: nothing was sent
  MsgStationFailedNoCode = 157,     // "Failed": a run that ended without a run code (no echo reply)
  MsgStationCountersStopped = 158,  // programmed, failed, refused, stopped, yield
  // The journal window's module (the program loads it on first use).
  MsgJournalModuleMissing =
      159,  // %1 module file name, %2 the program's folder, %3 the installed folder
  MsgJournalModuleUnloadable = 160,  // %1 what the loader said, each with a space before it
  MsgJournalModuleOtherBuild = 161,  // %1 module path, %2 its build, %3 the program's build
  // Signed releases.
  MsgSignedNone = 162,        // %1 sha256, %2 file
  MsgSignedBad = 163,         // %1 sha256, %2 file
  MsgSignedUntrusted = 164,   // %1 sha256, %2 key
  MsgSignedOtherImage = 165,  // %1 sha256, %2 the other's sha256, %3 its size, %4 file
  MsgSignedOtherType = 166,   // %1 sha256, %2 the type signed, %3 the image's type, %4 file
  MsgSignedWithdrawn = 167,   // %1 sha256, %2 key, %3 when
  // The journal window's Released column once keys are trusted.
  MsgSignedByMark = 168,  // %1 the key's label, else its fingerprint
  // Units traced.
  MsgJournalSerialColumn = 169,  // the journal window's column of the unit's serial
  // Unit serials at a station, and the guard against a unit programmed twice.
  MsgSerialEmpty = 170,             // an empty scan
  MsgSerialControl = 171,           // %1 the text: it holds a control character
  MsgSerialTooLong = 172,           // %1 its first characters, %2 the longest allowed
  MsgUnitProgrammedBefore = 173,    // %1 serial, %2 station, %3 when
  MsgUnitUnknown = 174,             // %1 serial, %2 why the journals cannot tell
  MsgReprogramReasonEmpty = 175,    // no reason given
  MsgReprogramReasonTooLong = 176,  // %1 its first characters, %2 the longest allowed
  MsgReprogramLine = 177,           // %1 the reason: the record's log line
  MsgStationScanUnit = 178,         // the tile of a device that waits for its serial
  MsgStationUnitOnTile = 179,       // %1 serial: the tile's unit
  MsgStationSerialField = 180,      // the station window's serial field
  MsgStationRequireSerial = 181,    // its setting
  MsgStationSerialWaiting = 182,    // %1 serial: taken, waits for the next device
  MsgStationProgramAgain = 183,     // %1 serial, %2 the refusal: the question for a reason
  // Whether the device started its new firmware after its run.
  MsgConfirmStarted = 184,         // %1 seconds: "The device started its new firmware (%1 s)"
  MsgConfirmNotStarted = 185,      // no answer with the image's type in time
  MsgStationConfirming = 186,      // the tile while the device is to start
  MsgStationDoneStarted = 187,     // the tile: it answered with the image's type
  MsgStationDoneNotStarted = 188,  // the tile: it did not
  MsgFleetStarted = 189,           // a fleet's summary line: it started
  MsgFleetNotStarted = 190,        // and it did not
  // The station window's image head, counters and tile hints.
  MsgStationImageHead = 191,  // %1 file name, %2 device type, %3 SHA-256's first digits, %4 release
  MsgStationImageReleased = 192,        // the head: released for its type
  MsgStationImageNotReleased = 193,     // the head: not released for its type
  MsgStationImageReleaseUnknown = 194,  // the head: the journal cannot tell
  MsgStationCountersSeen = 195,  // seen, programmed, failed, refused, stopped, yield (%6 whole)
  MsgStationFailedHint = 196,    // a failed tile: what to do
  MsgStationRefusedHint = 197,   // another device type's tile: what to do
  MsgStationImageName = 198,     // the head's accessible name
  // A run's outcome as the journal window shows it (the journal keeps the
  // English word: succeeded, failed, stopped, not-started, no-echo-reply).
  MsgOutcomeSucceeded = 199,
  MsgOutcomeFailed = 200,
  MsgOutcomeStopped = 201,
  MsgOutcomeNotStarted = 202,
  MsgOutcomeNoEchoReply = 203,
  MsgChartNoRuns = 204,       // a chart of a journal without runs
  MsgChartPickMark = 205,     // %1 the bar clicked: the mark beside the filter box
  MsgChartPickMarkTip = 206,  // its tip: a click removes the bar's filter
  // The main window: the last run's outcome, the buttons' names, a file error's reason.
  MsgOutcomeDone = 207,        // beside the program button after a run that succeeded
  MsgOutcomeError = 208,       // %1 the run's error code: after a run that failed
  MsgLastRunNotStarted = 209,  // after a run that could not begin
  MsgBrowseButtonName = 210,   // the browse button, for screen readers and as its tooltip
  MsgPresetSaveTip = 211,      // the preset save button's tooltip
  MsgPresetDeleteTip = 212,    // the preset delete button's tooltip
  MsgPresetSaved = 213,        // %1 the name: beside the preset list after a save
  MsgFileNoSuchFile = 214,     // a file error's reason: nothing at the path
  MsgFileNotRegular = 215,     // a file error's reason: a folder, a device or a pipe
  MsgFileCannotRead = 216,     // %1 the system's reason: a file error's reason
  MsgFileTooShort = 217,       // %1 its size: a file error's reason
  MsgFileNoSignature = 218,    // a file error's reason
  MsgFileNoneChosen = 219,     // a file error's reason: the path is empty
  MsgLastAdded = MsgFileNoneChosen,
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
