#pragma once
// What the programming sequences and the firmware loader need of a window,
// played on a terminal: log lines on stdout exactly as the log panel would
// hold them, message boxes on stderr.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "links/serial_link.h"
#include "programming/sequence_host.h"

class TTerminalHost : public ISequenceHost {
 public:
  TTerminalHost(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  ~TTerminalHost() override;

  // What the run is given instead of the window's fields.
  void SetIpOctets(const QStringList& octets) { octets_ = octets; }
  void SetPortText(const QString& text) { portText_ = text; }
  void SetPathText(const QString& path) { path_ = path; }
  // A file error's line is followed by one naming the file and why (detect).
  void SetFileErrorReasons(bool on) { fileErrorReasons_ = on; }
  void SetServiceOverride(bool held) { serviceOverride_ = held; }
  void SetConfirmSeconds(int seconds) { confirmSeconds_ = seconds; }
  int ConfirmSeconds() const override { return confirmSeconds_; }
  void SetComPortNumber(int number) { comPortNumber_ = number; }
  // A port named by its device path rather than by its number.
  void SetComPort(const TComPortChoice& port) { comPortChoice_ = port; }
  void SetReprogramReason(const QString& reason) { reprogramReason_ = reason; }
  QString ReprogramReason() const override { return reprogramReason_; }
  void SetUnitSerial(const QString& serial) { unitSerial_ = serial; }
  QString UnitSerial() const override { return unitSerial_; }

  // The code the device reported, every byte, for the "invalid device type"
  // line that comes next.
  void SetRejectedCode(const QByteArray& code) { rejectedCode_ = code; }

  // IRunLog
  void AddInfoLine(const QString& line) override;
  void AddProgressDot() override;
  // IMessageSink
  int ShowWarning(const QString& text) override;
  int ShowError(const QString& text) override;
  // IEventPump
  void ProcessPendingEvents() override;

  // ISequenceHost
  QString IpOctetText(int index) const override { return octets_.value(index); }
  QString PortText() const override { return portText_; }
  QString PathText() const override { return path_; }
  bool LoadFirmwareImage(bool reportUnknown) override;
  bool LoadFirmwareImageForRun() override;
  bool ServiceOverrideHeld() override { return serviceOverride_; }
  int SelectedComPortNumber() override;
  TComPortChoice SelectedComPort() override;
  SerialLink& ComPort() override { return comPort_; }
  // Ctrl+C or SIGTERM that came during the checks, or comes while the run's
  // thread starts.
  std::function<bool()> StopBeforeRun() override;

  // The device-type label of the window: recorded, shown by whoever asks.
  void SetDeviceType(int deviceTypeIndex);

  // Ends the line still open on stdout; call before exiting.
  void FinishOutput();

  bool BoxShown() const { return boxShown_; }
  int LinesLogged() const { return linesLogged_; }
  const QString& LastLine() const { return lastLine_; }
  // The last line is still open on stdout (a progress dot may extend it).
  bool LineOpen() const { return lineOpen_; }
  bool DeviceTypeSet() const { return deviceTypeSet_; }
  int DeviceTypeIndex() const { return deviceTypeIndex_; }
  const QString& DeviceTypeText() const { return deviceTypeText_; }

 private:
  // The load behind both: the digest only for a run's record.
  bool LoadFirmwareFile(bool reportUnknown, bool forRun);
  void StartLine(const QString& text);
  void Box(const char* kind, const QString& text);

  std::FILE* out_;
  std::FILE* err_;
  QStringList octets_;
  QString portText_;
  QString path_;
  bool fileErrorReasons_ = false;
  bool serviceOverride_ = false;
  int confirmSeconds_ = 0;
  int comPortNumber_ = 0;
  TComPortChoice comPortChoice_;
  SerialLink comPort_;
  QString reprogramReason_;
  QString unitSerial_;

  // The panel's last line is kept open on the terminal, so that a progress
  // dot can still extend it.
  QString lastLine_;
  bool lineOpen_ = false;
  int linesLogged_ = 0;
  bool boxShown_ = false;
  std::optional<QByteArray> rejectedCode_;

  bool deviceTypeSet_ = false;
  int deviceTypeIndex_ = NoFileCheckedIndex;
  QString deviceTypeText_;
};
