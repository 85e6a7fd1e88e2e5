#pragma once
// `vardel-cli scan RANGE` and `vardel-cli program --scan RANGE FILE`: the
// devices found on a range of addresses, as a table or as JSON Lines; and
// programming, as one fleet, exactly the found devices whose type code the
// run's own type test accepts for the image, every other one listed as
// skipped with its reason.

#include <QString>
#include <cstdint>
#include <vector>

#include "cli_call.h"
#include "discovery/scan.h"
#include "fleet_command.h"

struct TScanCommand {
  QString range;                         // as given, for the messages
  std::vector<std::uint32_t> addresses;  // parsed from it
  TScanOptions options;
  bool json = false;
};

// Prints the devices found and returns the exit status: 0 when something was
// found, 1 when nothing was, 130 when SIGINT or SIGTERM stopped the scan.
TExitStatus RunScanCommand(const TScanCommand& command);

struct TScanProgramCommand {
  TScanCommand scan;    // identifies always
  TFleetCommand fleet;  // its targets are the devices chosen
  bool dryRun = false;
};

// Checks the file, scans, chooses and programs. Returns 0 when every device
// chosen was programmed (with --dry-run: when any was chosen), 1 when any
// failed or none was chosen, 2 when the file check stopped the call, 130
// after SIGINT or SIGTERM.
TExitStatus RunScanProgramCommand(TScanProgramCommand command);

class QCommandLineParser;

// The options of `scan RANGE` (rangeText is the positional RANGE): an error
// text naming what is wrong, empty when all were taken.
QString TakeScanOptions(const QCommandLineParser& args, const QString& rangeText,
                        TScanCommand& command);

// The command line's scan: its RANGE and options, then the scan.
TExitStatus RunScan(const TCliCall& call);

// Whether the options name anything that only a scan takes (--port,
// --timeout, --identify, --dry-run).
bool HasScanOnlyOptions(const QCommandLineParser& args);
