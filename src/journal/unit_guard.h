#pragma once
// Never the same unit twice by mistake: a run for a unit serial that already
// has a successful run in the journal in force (the shared journal while it
// answers, so across every station; else the local one) is refused before
// anything is sent, naming where and when that run was, unless the operator
// said why it is to be programmed again (--reprogram REASON, the window's
// confirmation). The check is one of those every run passes
// (SetRunAdmission), so a single run, a station's and the window's alike go
// through it.
//
// A serial is outside text (a barcode scanner types it, a file or a pipe
// brings it): it is taken only without control characters and at most
// MaxSerialLength characters long.

#include <QString>
#include <functional>
#include <optional>

#include "journal/journal_reading.h"
#include "programming/run_engine.h"

class TJournalStore;

// Longer than any label's code we know of (GS1 serials are 20, a UDI with its
// lot and dates about 50), short enough for a tile and a terminal line.
constexpr int MaxSerialLength = 64;
constexpr int MaxReprogramReasonLength = 200;

// Why a scanned or given serial cannot be taken (a control character, too
// long, empty), naming it as the terminal may show it; empty when it can.
QString SerialProblem(const QString& serial);
// The same for the reason given to program a unit again.
QString ReprogramReasonProblem(const QString& reason);
// A line as a file, a pipe or a scanner gives it: without its line end and
// the blanks around it.
QString SerialOfLine(QString line);

// The unit's last successful run in one journal.
struct TEarlierRun {
  QString station;
  QString started;  // in the records' form
};
// Reads it from an open store through the (unit_serial, started) index:
// none found, or false with `why`. A shared journal without the unit's
// columns holds no serial: none.
bool EarlierSuccess(TJournalStore& journal, const QString& serial,
                    std::optional<TEarlierRun>* found, QString* why);

// Why a run for `serial` may not go: the refusal naming the earlier run, or
// that the journals could not be read; empty when it may.
QString UnitGuardRefusal(const TJournalSource& source, const QString& serial);

// The check for the runs to come: a request with a unit serial and without a
// reprogram reason is looked up. `beforeReading`, when given, is called
// first: the program's own journal written up to now (its records wait for
// its thread), so that a unit programmed moments ago is found.
TRunAdmission UnitGuardAdmission(TJournalSource source, std::function<void()> beforeReading = {});

// Both checks, the first one's refusal first; either may be empty.
TRunAdmission BothAdmissions(TRunAdmission first, TRunAdmission second);
