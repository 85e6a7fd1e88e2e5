#pragma once
// The exit statuses of vardel-cli, one set for every command: a script that
// calls several commands reads each number the same way.

enum TExitStatus : int {
  ExitOk = 0,
  // A run failed or a device did not answer; for the journal's commands, the
  // journal could not be reached or written.
  ExitFailed = 1,
  // A bad command line, a check before the run stopped it, or the run could
  // not begin.
  ExitStopped = 2,
  // Ctrl+C or SIGTERM.
  ExitStoppedBySignal = 130,
};
