#pragma once
// Serial ports by their COM numbers. Linux has no COMn names, so the loader
// gives them out the way Windows does, from three sources in this order:
//   1. the symbolic link COMn in the ports folder of the per-user configuration
//      (~/.config/Telmar/Vardel/ports/COM3 -> /dev/ttyUSB0): it always wins;
//   2. the links udev makes in /dev/serial/by-id/, one per USB serial adapter,
//      whose name is the adapter's identity;
//   3. the serial devices under /sys/class/tty/ that have a driver and are not
//      reached through a by-id link, whose kernel name is their identity.
// The built-in UARTs keep their numbers (COMn is /dev/ttyS(n-1) when that has a
// UART). An adapter seen for the first time gets the lowest number from COM3
// up that nothing else holds, and keeps it: the pairs are remembered in the
// user's key store, so an unplugged adapter finds its number again.
//
// An adapter's identity is read from sysfs (its USB serial number and
// interface) whenever the kernel tells them, so the number it gets does not
// depend on whether udev has made its by-id link yet. Without them the by-id
// name, and without that the kernel name, stand in; a number remembered under
// either moves to the sysfs identity the first time that is known.

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

class IKeyStore;

constexpr int FirstListedComPort = 1;
constexpr int LastListedComPort = 20;
// Adapters are numbered from here; the two below belong to the built-in UARTs.
constexpr int FirstAdapterComPort = 3;

// Where the ports are looked for. Every empty folder means the system's own;
// tests point them at a folder of their own.
struct TComPortRoots {
  QString portsFolder;     // <config folder>/ports
  QString devDir;          // /dev
  QString byIdDir;         // /dev/serial/by-id
  QString sysClassTtyDir;  // /sys/class/tty
  // Where the adapters' numbers are remembered; null: the user's key store.
  IKeyStore* memory = nullptr;
  // The time now, in UTC; null: the system's clock. Tests set it to see the
  // numbers of long-unseen adapters given away.
  std::function<QDateTime()> clock;

  QString PortsFolder() const;
  QString DevDir() const;
  QString ByIdDir() const;
  QString SysClassTtyDir() const;
  QDateTime Now() const;
};

// <XDG_CONFIG_HOME or ~/.config>/Telmar/Vardel/ports
QString DefaultComPortsFolder();

// "COM3"; above 9 with the device prefix in front: "\\.\COM12".
QString ComPortName(int number);

// The number in "COM3" or "\\.\COM12"; 0 when the text is no such name.
int ComPortNumber(const QString& name);

// What the system tells about a device, for people to recognise it by.
struct TComPortFacts {
  QString product;       // "FT232R USB UART"
  QString manufacturer;  // "FTDI"
  QString serialNumber;  // "A50285BI"
};

// The facts of the device at a path such as /dev/ttyUSB0.
using TComPortDescriber = std::function<TComPortFacts(const QString& devicePath)>;

// The facts QSerialPortInfo knows, looked up by the device's path.
TComPortDescriber SystemComPortDescriber();

enum class TComPortSource { Link, BuiltInUart, Adapter };

struct TComPortEntry {
  int number = 0;
  TComPortSource source = TComPortSource::Adapter;
  // The link's path, the UART's or adapter's kernel name, or the adapter's
  // by-id name.
  QString identity;
  // What is opened for the port; for an adapter that is not plugged in, where
  // it will appear.
  QString device;
  // The device node the port stands for (/dev/ttyUSB0), as people know it.
  QString kernelDevice;
  bool present = false;
  TComPortFacts facts;
  // For an adapter: when it was last seen (now, when present); invalid when
  // the key store never said.
  QDateTime lastSeen;
};

// A serial device that got no number.
struct TComPortLeftOut {
  QString identity;
  QString device;
  QString reason;
};

// A number taken from an adapter unseen for long and given to a new one.
struct TComPortReuse {
  int number = 0;
  QString identity;        // the new adapter's
  QString formerIdentity;  // the one that had the number
  QDateTime formerLastSeen;
};

// An adapter's number is given to a new one, when no other is free, only
// after this many days unseen.
constexpr int ComPortReuseAfterDays = 30;

struct TComPortScan {
  // Ascending by number, each number once: every link, every present UART,
  // every present or remembered adapter.
  std::vector<TComPortEntry> entries;
  std::vector<TComPortLeftOut> leftOut;
  std::vector<TComPortReuse> reused;
  QString devDir;  // where the device nodes were looked for

  const TComPortEntry* Find(int number) const;
  // The present entries from COM1 to COM20.
  std::vector<const TComPortEntry*> Listed() const;
  // What port n is opened as: its entry's device, otherwise (no link, no
  // UART, no adapter holds n) ttyS(n-1) as a COM port always was.
  QString DevicePath(int number) const;
};

// Reads the sources, numbers the adapters seen for the first time and
// remembers them, with the day each present adapter was seen. With a
// describer the entries carry the devices' facts. A key store that cannot be
// read or written only means nothing is remembered; the scan itself does not
// fail.
TComPortScan ScanComPorts(const TComPortRoots& roots, const TComPortDescriber& describe = {});

// The same numbering without writing anything: what a run, a check or a
// target list asks. A new adapter gets the number a recording scan would
// give it.
TComPortScan LookUpComPorts(const TComPortRoots& roots);

// Frees the number an adapter has: empty when it was freed, otherwise why
// not (no adapter holds it, the adapter is plugged in, or the settings could
// not be saved).
QString ForgetComPort(int number, const TComPortRoots& roots);

// "FT232R USB UART, FTDI, S/N A50285BI (/dev/ttyUSB0)"; the device alone when
// nothing is known of it.
QString ComPortDescription(const TComPortEntry& entry);

// The device that port n is opened as: its entry's device, otherwise (no link,
// no UART, no adapter holds n) /dev/ttyS(n-1) as a COM port always was.
QString ComPortDevicePath(int number, const TComPortRoots& roots);
// The same with only the ports folder given (empty: the default one).
QString ComPortDevicePath(int number, const QString& portsFolder = {});

// True when the named port has an entry whose device is there. The device is
// not opened, so a port that another program holds is reported too.
bool ComPortExists(const QString& name, const QString& portsFolder = {});

// The numbers of the present ports from COM1 to COM20, ascending.
std::vector<int> PresentComPorts(const QString& portsFolder = {});

// The number of the port that a device path (/dev/ttyUSB0, a by-id link, a
// link in the ports folder) reaches; 0 when no port does.
int ComPortNumberOfDevice(const QString& path, const TComPortScan& scan);

// The key, beside the settings, that remembers the adapters' numbers:
// "Software\Telmar\Vardel\ComPorts\", one string value "COMn" per number
// holding the adapter's identity, and beside it "COMn.LastSeen", the time it
// was last seen (ISO 8601, UTC). A number stored without that time counts as
// seen at the first scan that reads it.
QString ComPortMemoryKeyPath();
