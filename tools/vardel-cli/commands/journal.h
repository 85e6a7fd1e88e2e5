#pragma once
// `vardel-cli journal`: lists the run journal, and connects this user's
// journal to a shared one, or sends what waits for it.

#include <QStringList>

#include "cli_call.h"

// `call.arguments` are the program's whole command line, "journal" its first
// word after the program. Returns the exit status: 0, 1 when --sync could not
// send or --init could not make the schema, 2 for a bad command line or a journal that cannot be
// read.
TExitStatus RunJournal(const TCliCall& call);
