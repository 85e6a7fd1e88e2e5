#pragma once
// `vardel-cli release`: releases an image for the line, lists the releases,
// withdraws one, and sets the shared journal's released-only rule. The
// releases go to the journal in force: the shared one when this user's
// journal is connected to one (or VARDEL_JOURNAL names one), otherwise the
// local one.

#include <QString>
#include <QStringList>

#include "cli_call.h"
#include "programming/run_engine.h"

class QCommandLineParser;

// `call.arguments` are the program's whole command line, "release" its first word
// after the program. Returns the exit status: 0 done, 1 the journal could not
// be reached or written, or nothing was there to withdraw, 2 a bad command
// line or a file whose device type the check did not find.
TExitStatus RunRelease(const TCliCall& call);

// program and station --sig: what is wrong with it (a file that cannot be
// read), empty when it is fine or not given; `sigFile` is set to it.
QString TakeSigFile(const QCommandLineParser& args, QString* sigFile);
