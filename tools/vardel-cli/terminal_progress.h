#pragma once
// The progress line of a run on stderr, when stderr is a terminal: one line
// redrawn in place, taken away before anything goes to stdout so that the
// log lines and the progress never mix. When stdout is the same terminal,
// the log's last line stays open there (a progress dot may still extend it),
// so the progress line is drawn on the row below it and the cursor is put
// back at the end of that line before the log goes on.

#include <QString>
#include <cstdio>

class TTerminalProgress {
 public:
  // Enabled exactly when `err` is a terminal.
  TTerminalProgress(std::FILE* out, std::FILE* err);

  bool Enabled() const { return enabled_; }

  // Draws the text as the progress line. `logLine` is the log's last line on
  // stdout when it is still open, null otherwise.
  void Show(const QString& text, const QString* logLine);
  // Takes the progress line away before the log writes to stdout.
  void Hide(const QString* logLine);

 private:
  int Columns() const;
  void Write(const QByteArray& bytes);

  std::FILE* out_;
  std::FILE* err_;
  bool enabled_;
  bool sharedTerminal_;  // stdout goes to the same terminal
  bool shown_ = false;
  bool below_ = false;  // drawn on the row below the log's open line
};
