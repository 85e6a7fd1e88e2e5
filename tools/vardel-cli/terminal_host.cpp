#include "terminal_host.h"

#include <QCoreApplication>

#include "common/errors.h"
#include "firmware/device_types.h"
#include "firmware/firmware_load.h"
#include "lang/ulngstrings.h"
#include "stop_signals.h"
#include "terminal_text.h"

TTerminalHost::~TTerminalHost() { FinishOutput(); }

void TTerminalHost::AddInfoLine(const QString& line) { StartLine(line); }

// As the panel does it: a dot extends the last line when that line is made of
// dots, otherwise it starts a new line of its own.
void TTerminalHost::AddProgressDot() {
  if (lineOpen_ && lastLine_.startsWith(QLatin1Char('.'))) {
    lastLine_ += QLatin1Char('.');
    std::fputc('.', out_);
    std::fflush(out_);
    return;
  }
  StartLine(QStringLiteral("."));
}

void TTerminalHost::StartLine(const QString& text) {
  if (lineOpen_) std::fputc('\n', out_);
  const QString shown = TerminalLogLine(text, {}, rejectedCode_ ? &*rejectedCode_ : nullptr);
  rejectedCode_.reset();
  std::fputs(shown.toLocal8Bit().constData(), out_);
  std::fflush(out_);
  lastLine_ = shown;
  lineOpen_ = true;
  ++linesLogged_;
}

void TTerminalHost::FinishOutput() {
  if (lineOpen_) std::fputc('\n', out_);
  std::fflush(out_);
  lineOpen_ = false;
}

int TTerminalHost::ShowWarning(const QString& text) {
  Box("warning", text);
  return 0;
}

int TTerminalHost::ShowError(const QString& text) {
  Box("error", text);
  return 0;
}

void TTerminalHost::Box(const char* kind, const QString& text) {
  boxShown_ = true;
  std::fflush(out_);
  std::fprintf(err_, "%s: %s\n", kind, TerminalSafe(text).toLocal8Bit().constData());
  std::fflush(err_);
}

void TTerminalHost::ProcessPendingEvents() { QCoreApplication::processEvents(); }

bool TTerminalHost::LoadFirmwareImage(bool reportUnknown) {
  return LoadFirmwareFile(reportUnknown, false);
}

bool TTerminalHost::LoadFirmwareImageForRun() { return LoadFirmwareFile(false, true); }

bool TTerminalHost::LoadFirmwareFile(bool reportUnknown, bool forRun) {
  // A first SIGINT or SIGTERM during the check of a large file ends the
  // read at the next piece, not at the file's end.
  TFirmwareLoadOptions options;
  options.StopWanted = [] { return TStopSignals::StopRequested(); };
  // A run's record carries the image's digest; detect only checks the file.
  options.Sha256 = forRun;
  const TFirmwareLoad load = ::LoadFirmwareImage(path_, options);
  const TFirmwareLoadNotice notice = FirmwareLoadNotice(load, reportUnknown);
  if (notice.ErrorMessage) {
    ShowError(Msg(*notice.ErrorMessage));
    // On a line of its own, so that the error's own line stays as it was.
    if (const QString reason = fileErrorReasons_ ? FirmwareLoadReason(path_, load) : QString();
        !reason.isEmpty())
      Box("error", reason);
  }
  if (notice.ClearPath) path_.clear();
  if (notice.DeviceTypeIndex) SetDeviceType(*notice.DeviceTypeIndex);
  return load.Recognised();
}

int TTerminalHost::SelectedComPortNumber() {
  if (comPortNumber_ <= 0) throw VardelError(QStringLiteral("No serial port chosen"));
  return comPortNumber_;
}

ISequenceHost::TComPortChoice TTerminalHost::SelectedComPort() {
  return comPortChoice_.device.isEmpty() ? ISequenceHost::SelectedComPort() : comPortChoice_;
}

void TTerminalHost::SetDeviceType(int deviceTypeIndex) {
  deviceTypeSet_ = true;
  deviceTypeIndex_ = deviceTypeIndex;
  deviceTypeText_ = DeviceTypeLabel(deviceTypeIndex);
}

std::function<bool()> TTerminalHost::StopBeforeRun() { return &TStopSignals::StopRequested; }
