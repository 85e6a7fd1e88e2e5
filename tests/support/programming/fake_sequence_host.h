#pragma once
// The window as the LAN and COM sequences see it: the connection fields'
// texts, a log panel, the boxes it would show, the keys held, the COM port
// chosen and the firmware file's load. One stand-in for every test that runs
// a sequence in-process.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "links/serial_link.h"
#include "programming/sequence_host.h"

class TFakeSequenceHost : public ISequenceHost {
 public:
  // The log as the panel holds it: a dot extends a line that begins with "."
  // and starts one otherwise.
  QStringList lines;
  // Every box in order, "warning: TEXT" or "error: TEXT"; and the texts of
  // each kind alone.
  QStringList boxes;
  QStringList warnings;
  QStringList errors;
  // Runs after each line is added.
  std::function<void(const QString&)> onLine;
  // Runs when the sequence lets the window handle its events.
  std::function<void()> onEvents;

  QStringList octets{"127", "0", "0", "1"};
  QString port;
  QString path;
  bool overrideHeld = false;
  // The COM port list's chosen number; none chosen throws, as the window does.
  std::optional<int> selectedPort;
  SerialLink com;

  // The load of the file at `path`; empty: the firmware loader's, with the
  // error box the window would show. How many loads were asked for.
  std::function<bool()> load;
  int loads = 0;

  void AddInfoLine(const QString& line) override;
  void AddProgressDot() override;
  int ShowWarning(const QString& text) override;
  int ShowError(const QString& text) override;
  void ProcessPendingEvents() override;
  QString IpOctetText(int index) const override { return octets.value(index); }
  QString PortText() const override { return port; }
  QString PathText() const override { return path; }
  // The sequences load only just before a run, which never reports a file
  // of an unknown type.
  bool LoadFirmwareImage(bool reportUnknown) override;
  bool ServiceOverrideHeld() override { return overrideHeld; }
  int SelectedComPortNumber() override;
  SerialLink& ComPort() override { return com; }
};
