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

  QString PortsFolder() const;
  QString DevDir() const;
  QString ByIdDir() const;
  QString SysClassTtyDir() const;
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
};

// A serial device that got no number.
struct TComPortLeftOut {
  QString identity;
  QString device;
  QString reason;
};

struct TComPortScan {
  // Ascending by number, each number once: every link, every present UART,
  // every present or remembered adapter.
  std::vector<TComPortEntry> entries;
  std::vector<TComPortLeftOut> leftOut;
  QString devDir;  // where the device nodes were looked for

  const TComPortEntry* Find(int number) const;
  // The present entries from COM1 to COM20.
  std::vector<const TComPortEntry*> Listed() const;
};

// Reads the sources, numbers the adapters seen for the first time and
// remembers them. With a describer the entries carry the devices' facts.
// A key store that cannot be read or written only means nothing is
// remembered; the scan itself does not fail.
TComPortScan ScanComPorts(const TComPortRoots& roots, const TComPortDescriber& describe = {});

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
// holding the adapter's identity.
QString ComPortMemoryKeyPath();
