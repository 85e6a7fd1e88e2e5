#pragma once
// What each run error code means to a technician and what to try next. This
// table is the one source of the guide's "Run codes" table
// (docs/troubleshooting.md) and of `vardel-cli --help-codes`; a test keeps the
// guide in step with it.

#include <QByteArray>
#include <vector>

struct TRunCodeHelp {
  int code;
  const char* stage;     // where in the run the code arises
  const char* happened;  // what happened, in a technician's words
  const char* toTry;     // what to try next
};

// Every code a run can end with, in ascending order.
const std::vector<TRunCodeHelp>& RunCodeHelp();

// The table as plain text for a terminal: one block per code.
QByteArray RunCodeHelpText();
