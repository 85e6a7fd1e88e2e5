#pragma once
// The devices one call of the command-line loader programs: each a LAN
// address with its port, or a serial port, named on the command line or in a
// targets file. The list is complete and checked before anything is sent.

#include <QString>
#include <optional>
#include <vector>

#include "links/com_ports.h"
#include "programming/lan_sequence.h"

struct TRunTarget {
  enum class TKind { Lan, Com };
  TKind Kind = TKind::Lan;
  QString Host;  // the address text as given: "192.168.1.20"
  int Port = DefaultLanPort;
  int ComNumber = 0;  // COMn
  QString ComPath;    // a device path given instead of COMn: "/dev/ttyUSB0"
  QString Serial;     // the unit's serial a targets file gives it; null: none

  // How the output names it: "192.168.1.20:2101", "COM3" or the device path.
  QString Label() const;
};

// "A.B.C.D" or "A.B.C.D:PORT": four decimal octets 0..255 and a port
// 1..65535. False for anything else.
bool ParseLanTarget(const QString& text, TRunTarget* target);

// "COMn" (or "\\.\COMn" as the log shows ports above 9) in any letter case,
// or the absolute path of a device: "/dev/ttyUSB0", a by-id link. False for
// anything else.
bool ParseComTarget(const QString& text, TRunTarget* target);

// The name a COM target's port is known by and the device opened for it:
// COMn through the port list; a path as it is, named by the COM name of the
// port it reaches when it has one.
ISequenceHost::TComPortChoice ComTargetPort(const TRunTarget& target, const TComPortRoots& roots);

// A targets file holds one short line a target: room for some 300 000 of
// them, and a line for a device path as long as the system allows. Anything
// past these is no targets file (a device, a log picked by mistake) and is
// refused before it fills the memory.
constexpr qint64 MaxTargetsFileBytes = 8 * 1024 * 1024;
constexpr int MaxTargetsLineLength = 4200;

// The targets in the order they were named. Each Add returns an error text
// that names the culprit, empty when the target was taken. Two serial
// targets that reach one device, however they name it (COM7, a by-id link,
// /dev/pts/1), are one target named twice; the ports are found as `roots`
// says.
class TTargetList {
 public:
  explicit TTargetList(const TComPortRoots& roots = {}) : roots_(roots) {}

  QString AddLan(const QString& text);
  QString AddCom(const QString& text);

  // One target a line, "lan A.B.C.D[:PORT]" or "com COMn|PATH", each
  // optionally followed by "serial=TEXT": the unit's serial, the rest of the
  // line (UnitTextProblem refuses what it must; one serial for one target
  // only). Blank lines and lines beginning with "#" are skipped. `name` is how errors name the
  // file: "targets.txt:4: ...". Stops at the first bad line.
  QString AddFileText(const QString& name, const QString& text);
  // Reads the file at `path` and adds its lines as above.
  QString AddFile(const QString& path);

  const std::vector<TRunTarget>& Targets() const { return targets_; }

 private:
  QString Add(const TRunTarget& target);
  // The last target's serial; refused when another target has it.
  QString AddSerial(const QString& serial);
  // The character device a serial target reaches; 0 when none is there.
  unsigned long long ReachedDevice(const TRunTarget& target);

  std::vector<TRunTarget> targets_;
  TComPortRoots roots_;
  std::optional<TComPortScan> ports_;  // looked up at the second serial target
};
