/*
 * Records what a sequence shows and answers its questions from fields the test sets. Callbacks run
 * inside the calls, so a test can react in the middle of a run, for example by changing a field.
 */
#include "support/programming/fake_sequence_host.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"

void TFakeSequenceHost::AddInfoLine(const QString& line) {
  lines << line;
  if (onLine) onLine(line);
}

void TFakeSequenceHost::AddProgressDot() {
  // Events come first: a line their handler adds makes the dot start a new line instead of
  // extending the old one.
  ProcessPendingEvents();
  if (!lines.isEmpty() && lines.last().startsWith(QLatin1Char('.')))
    lines.last() += QLatin1Char('.');
  else
    lines << QStringLiteral(".");
}

int TFakeSequenceHost::ShowWarning(const QString& text) {
  boxes << "warning: " + text;
  warnings << text;
  return 0;
}

int TFakeSequenceHost::ShowError(const QString& text) {
  boxes << "error: " + text;
  errors << text;
  return 0;
}

void TFakeSequenceHost::ProcessPendingEvents() {
  if (onEvents) onEvents();
}

bool TFakeSequenceHost::LoadFirmwareImage(bool reportUnknown) {
  EXPECT_FALSE(reportUnknown);
  ++loads;
  // A test's own load replaces everything below, so it adds no error box and leaves path alone.
  if (load) return load();
  const TFirmwareLoad loaded = ::LoadFirmwareImage(path);
  const TFirmwareLoadNotice notice = FirmwareLoadNotice(loaded, reportUnknown);
  if (notice.ErrorMessage) ShowError(Msg(*notice.ErrorMessage));
  if (notice.ClearPath) path.clear();
  return loaded.Recognised();
}

int TFakeSequenceHost::SelectedComPortNumber() {
  if (!selectedPort) throw VardelError(QStringLiteral("No serial port is selected"));
  return *selectedPort;
}
