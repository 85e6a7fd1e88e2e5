#pragma once
// `vardel-cli program`: one device as the window's log panel shows it,
// several at once (--lan, --com, --targets, --json, --retries: a fleet), or
// the devices found on a range (--scan).

#include <QString>

#include "cli_call.h"
#include "fleet_command.h"

class QCommandLineParser;

TExitStatus RunProgram(const TCliCall& call);

// The targets in the order the command line names them and the fleet's
// options beside them; station takes its jigs this way. An error text naming
// what is wrong, empty when all were taken.
QString TakeProgramOptions(const QCommandLineParser& args, TFleetCommand& command);

// --confirm=SECONDS (0 to MaxConfirmSeconds) into `seconds` when given; an
// error text when it is no such number.
QString TakeConfirm(const QCommandLineParser& args, int& seconds);
