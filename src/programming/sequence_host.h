#pragma once
// What the LAN and COM programming sequences need of the window they run in.
// The main window implements it; the command-line loader and tests provide
// their own.

#include <QString>
#include <functional>

#include "common/ui_ports.h"

class SerialLink;

class ISequenceHost : public IRunLog, public IMessageSink, public IEventPump {
 public:
  // Texts of the connection fields, exactly as they stand.
  virtual QString IpOctetText(int index) const = 0;  // index 0..3: EIP1..EIP4
  virtual QString PortText() const = 0;              // EPort
  virtual QString PathText() const = 0;              // ESciezka

  // LoadFirmwareImage on the window's path field and type label.
  virtual bool LoadFirmwareImage(bool reportUnknown) = 0;

  // The same load just before a run (reportUnknown false), which also makes
  // the image's SHA-256 for the run's record (FirmwareImage.Sha256). By
  // default the plain load: a host without a journal needs no digest, and a
  // run without one has its digest made when a rule asks for it.
  virtual bool LoadFirmwareImageForRun() { return LoadFirmwareImage(false); }

  // Left Ctrl and an Alt key held at this moment.
  virtual bool ServiceOverrideHeld() = 0;

  // The number carried by the selected entry of the COM port list (1..20).
  // Throws VardelError when no entry is selected.
  virtual int SelectedComPortNumber() = 0;

  // The name the selected port is known by and the device opened for it. By
  // default the selected number, looked up where ComPort() finds its ports;
  // a host given a device path names the path's port itself.
  struct TComPortChoice {
    QString name;
    QString device;
  };
  virtual TComPortChoice SelectedComPort();

  // The window's serial port. It outlives a run: a COM sequence that stops at
  // one of its checks leaves the port open until the next COM run.
  virtual SerialLink& ComPort() = 0;

  // Asked on the caller's thread once the checks have passed, just before the
  // run starts: what tells the run that a stop came before it began (see
  // TRunRequest::stopWanted). A stop already decided returns a function that
  // is always true. Empty: none.
  virtual std::function<bool()> StopBeforeRun() { return {}; }

  // Why the run's unit is to be programmed although it was programmed
  // before (TRunRequest::reprogramReason); empty: no reason given.
  virtual QString ReprogramReason() const { return {}; }
  // The serial of the unit the run is for (TRunRequest::unitSerial); empty:
  // none given.
  virtual QString UnitSerial() const { return {}; }
  // How long a run that succeeded waits for its device to start its new
  // firmware (TRunRequest::confirmSeconds); 0: it does not.
  virtual int ConfirmSeconds() const { return 0; }
};
