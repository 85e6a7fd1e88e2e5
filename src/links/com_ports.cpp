#include "links/com_ports.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "settings/k_cfg.h"
#include "settings/key_store.h"

namespace {

const QString DevicePrefix = QStringLiteral("\\\\.\\");
const QString TakenReason =
    QStringLiteral("COM%1 to COM%2 are all taken").arg(FirstAdapterComPort).arg(LastListedComPort);

// How many links a path may be followed through to find what it reaches.
constexpr int MaxLinkHops = 8;

QString Or(const QString& given, const QString& fallback) {
  return given.isEmpty() ? fallback : given;
}

bool IsCharacterDevice(const QString& path) {
  struct stat device {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &device) == 0 &&
         S_ISCHR(device.st_mode);
}

QString ReadSysValue(const TComPortRoots& roots, const QString& kernelName, const QString& name) {
  QFile file(QDir(roots.SysClassTtyDir()).filePath(kernelName + QLatin1Char('/') + name));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll().trimmed());
}

// The kernel makes device nodes for the legacy serial slots whether or not a
// UART sits behind them, and reports UART type 0 for an empty slot. Reading
// the type from sysfs does not open the device. A slot whose type cannot be
// read counts as a UART, as it always did.
bool IsEmptyUartSlot(const TComPortRoots& roots, const QString& devicePath) {
  const QString name = QFileInfo(devicePath).fileName();
  if (!name.startsWith(QStringLiteral("ttyS"))) return false;
  return ReadSysValue(roots, name, QStringLiteral("type")) == QLatin1String("0");
}

bool IsUsableDevice(const TComPortRoots& roots, const QString& devicePath) {
  return IsCharacterDevice(devicePath) && !IsEmptyUartSlot(roots, devicePath);
}

// The UART index k of "ttySk"; -1 for any other name.
int UartIndex(const QString& kernelName) {
  static const QRegularExpression pattern(QStringLiteral("^ttyS(0|[1-9][0-9]{0,3})$"));
  const auto match = pattern.match(kernelName);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The path itself and every path it leads to through symbolic links, up to
// the first one in the device folder: that is the device node.
QStringList LinkChain(const QString& path, const QString& devDir) {
  QStringList chain{QDir::cleanPath(path)};
  QFileInfo step(path);
  const QString nodes = QDir::cleanPath(devDir);
  for (int hop = 0; hop < MaxLinkHops && step.isSymLink() && step.path() != nodes; ++hop) {
    const QString target = QDir::cleanPath(step.symLinkTarget());
    if (target.isEmpty() || chain.contains(target)) break;
    chain << target;
    step = QFileInfo(target);
  }
  return chain;
}

// The device node a path stands for (/dev/serial/by-id/X -> /dev/ttyUSB0).
QString KernelDevice(const TComPortRoots& roots, const QString& path) {
  return LinkChain(path, roots.DevDir()).last();
}

QStringList EntryNames(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- the three sources ----

struct TLinks {
  std::vector<TComPortEntry> entries;
  QSet<int> numbers;
  QSet<QString> reached;  // every path the links lead to
};

// A link in the ports folder holds its number even when its target is
// missing: the port is then absent rather than silently standing for
// /dev/ttyS(n-1).
TLinks ReadLinks(const TComPortRoots& roots) {
  TLinks links;
  const QDir folder(roots.PortsFolder());
  for (const QString& name : EntryNames(folder.path())) {
    const int number = ComPortNumber(name);
    if (number == 0 || name.startsWith(DevicePrefix)) continue;
    const QFileInfo entry(folder.filePath(name));
    TComPortEntry port;
    port.number = number;
    port.source = TComPortSource::Link;
    port.identity = entry.filePath();
    port.device = entry.isSymLink() ? entry.symLinkTarget() : entry.filePath();
    port.kernelDevice = KernelDevice(roots, port.device);
    port.present = IsUsableDevice(roots, port.device);
    for (const QString& path : LinkChain(port.device, roots.DevDir())) links.reached.insert(path);
    links.numbers.insert(number);
    links.entries.push_back(port);
  }
  return links;
}

TComPortEntry PortEntry(int number, TComPortSource source, const QString& identity,
                        const QString& device, bool present) {
  TComPortEntry port;
  port.number = number;
  port.source = source;
  port.identity = identity;
  port.device = device;
  port.kernelDevice = device;
  port.present = present;
  return port;
}

// COMn is /dev/ttyS(n-1) when that has a UART and no link holds n.
std::vector<TComPortEntry> ReadUarts(const TComPortRoots& roots, const QSet<int>& held) {
  std::vector<TComPortEntry> uarts;
  for (int n = FirstListedComPort; n <= LastListedComPort; ++n) {
    if (held.contains(n)) continue;
    const QString name = QStringLiteral("ttyS") + QString::number(n - 1);
    const QString device = QDir(roots.DevDir()).filePath(name);
    if (!IsUsableDevice(roots, device)) continue;
    uarts.push_back(PortEntry(n, TComPortSource::BuiltInUart, name, device, true));
  }
  return uarts;
}

struct TAdapter {
  QString identity;
  QString device;
};

// The adapters plugged in now: the by-id links first, then the devices with a
// driver that no by-id link reaches. A device that a link in the ports folder
// reaches is that link's port already.
std::vector<TAdapter> ReadAdapters(const TComPortRoots& roots,
                                   const QSet<QString>& reachedByLinks) {
  std::vector<TAdapter> adapters;
  QSet<QString> reachedKernelNames;
  const QDir byId(roots.ByIdDir());
  for (const QString& name : EntryNames(byId.path())) {
    const QStringList chain = LinkChain(byId.filePath(name), roots.DevDir());
    const QString device = chain.value(1, chain.first());
    for (const QString& path : chain) reachedKernelNames.insert(QFileInfo(path).fileName());
    if (!IsCharacterDevice(device)) continue;
    bool linked = false;
    for (const QString& path : chain) linked = linked || reachedByLinks.contains(path);
    if (!linked) adapters.push_back({name, device});
  }

  const QDir sys(roots.SysClassTtyDir());
  for (const QString& name : EntryNames(sys.path())) {
    if (reachedKernelNames.contains(name)) continue;
    if (!QFileInfo::exists(sys.filePath(name + QStringLiteral("/device/driver")))) continue;
    const int uart = UartIndex(name);
    if (uart >= 0 && uart < LastListedComPort) continue;  // a built-in UART, by its number
    const QString device = QDir(roots.DevDir()).filePath(name);
    if (!IsUsableDevice(roots, device) || reachedByLinks.contains(QDir::cleanPath(device)))
      continue;
    adapters.push_back({name, device});
  }
  return adapters;
}

// Where an adapter that is not plugged in will appear.
QString AbsentAdapterDevice(const TComPortRoots& roots, const QString& identity) {
  const bool kernelName = identity.startsWith(QStringLiteral("tty"));
  return QDir(kernelName ? roots.DevDir() : roots.ByIdDir()).filePath(identity);
}

// ---- the remembered numbers ----

using TMemory = std::map<int, QString>;  // number -> identity

QString MemoryValueName(int number) { return QStringLiteral("COM") + QString::number(number); }

class TMemoryStore {
 public:
  explicit TMemoryStore(IKeyStore* given) : store_(given) {}

  TMemory Load() {
    TMemory memory;
    try {
      const std::unique_ptr<IStoreKey> key = Store().OpenKey(ComPortMemoryKeyPath(), false);
      if (!key) return memory;
      for (int n = FirstAdapterComPort; n <= LastListedComPort; ++n) {
        const QString name = MemoryValueName(n);
        if (!key->ValueExists(name)) continue;
        const QString identity = key->ReadString(name);
        if (!identity.isEmpty()) memory[n] = identity;
      }
    } catch (const std::exception&) {
      // A value of another type or an unreadable store: nothing remembered.
    }
    return memory;
  }

  // Writes only the numbers whose identity changed; an empty text frees one.
  void Save(const TMemory& before, const TMemory& after) {
    if (before == after) return;
    try {
      const std::unique_ptr<IStoreKey> key = Store().OpenKey(ComPortMemoryKeyPath(), true);
      if (!key) return;
      for (int n = FirstAdapterComPort; n <= LastListedComPort; ++n) {
        const auto was = before.find(n);
        const auto is = after.find(n);
        const QString old = was == before.end() ? QString() : was->second;
        const QString now = is == after.end() ? QString() : is->second;
        if (old != now) key->WriteString(MemoryValueName(n), now);
      }
      key->Close();
    } catch (const std::exception&) {
      // The numbers then last only as long as this scan.
    }
  }

 private:
  IKeyStore& Store() {
    if (store_) return *store_;
    if (!owned_) owned_ = CreateUserKeyStore();
    return *owned_;
  }

  IKeyStore* store_;
  std::unique_ptr<IKeyStore> owned_;
};

int LowestFreeNumber(const QSet<int>& taken) {
  for (int n = FirstAdapterComPort; n <= LastListedComPort; ++n)
    if (!taken.contains(n)) return n;
  return 0;
}

TComPortEntry AdapterEntry(int number, const QString& identity, const QString& device,
                           bool present) {
  return PortEntry(number, TComPortSource::Adapter, identity, device, present);
}

}  // namespace

// ---- roots ----

QString TComPortRoots::PortsFolder() const { return Or(portsFolder, DefaultComPortsFolder()); }
QString TComPortRoots::DevDir() const { return Or(devDir, QStringLiteral("/dev")); }
QString TComPortRoots::ByIdDir() const { return Or(byIdDir, QStringLiteral("/dev/serial/by-id")); }
QString TComPortRoots::SysClassTtyDir() const {
  return Or(sysClassTtyDir, QStringLiteral("/sys/class/tty"));
}

QString DefaultComPortsFolder() {
  // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Telmar/Vardel/ports");
}

QString ComPortMemoryKeyPath() { return SettingsKeyPath() + QStringLiteral("ComPorts\\"); }

// ---- names ----

QString ComPortName(int number) {
  const QString name = QStringLiteral("COM") + QString::number(number);
  return number > 9 ? DevicePrefix + name : name;
}

int ComPortNumber(const QString& name) {
  static const QRegularExpression pattern(
      QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([1-9][0-9]{0,8})$"));
  const auto match = pattern.match(name);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// ---- descriptions ----

TComPortDescriber SystemComPortDescriber() {
  // The system's list is read once, at the first device asked about.
  auto known = std::make_shared<std::optional<QList<QSerialPortInfo>>>();
  return [known](const QString& devicePath) {
    if (!*known) *known = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : **known) {
      if (info.systemLocation() != devicePath) continue;
      return TComPortFacts{info.description(), info.manufacturer(), info.serialNumber()};
    }
    return TComPortFacts{};
  };
}

QString ComPortDescription(const TComPortEntry& entry) {
  QStringList parts;
  if (!entry.facts.product.isEmpty()) parts << entry.facts.product;
  if (!entry.facts.manufacturer.isEmpty() && entry.facts.manufacturer != entry.facts.product)
    parts << entry.facts.manufacturer;
  if (!entry.facts.serialNumber.isEmpty())
    parts << QStringLiteral("S/N ") + entry.facts.serialNumber;
  if (parts.isEmpty()) return entry.kernelDevice;
  return parts.join(QStringLiteral(", ")) + QStringLiteral(" (") + entry.kernelDevice +
         QLatin1Char(')');
}

// ---- the scan ----

const TComPortEntry* TComPortScan::Find(int number) const {
  for (const TComPortEntry& entry : entries)
    if (entry.number == number) return &entry;
  return nullptr;
}

std::vector<const TComPortEntry*> TComPortScan::Listed() const {
  std::vector<const TComPortEntry*> listed;
  for (const TComPortEntry& entry : entries)
    if (entry.present && entry.number >= FirstListedComPort && entry.number <= LastListedComPort)
      listed.push_back(&entry);
  return listed;
}

TComPortScan ScanComPorts(const TComPortRoots& roots, const TComPortDescriber& describe) {
  TComPortScan scan;
  scan.devDir = roots.DevDir();
  TLinks links = ReadLinks(roots);
  scan.entries = std::move(links.entries);
  QSet<int> taken = links.numbers;
  for (TComPortEntry& uart : ReadUarts(roots, links.numbers)) {
    taken.insert(uart.number);
    scan.entries.push_back(std::move(uart));
  }

  TMemoryStore store(roots.memory);
  const TMemory before = store.Load();
  TMemory memory;
  // A link or a UART now holding a remembered number wins: the adapter that
  // had it is numbered afresh when it comes.
  for (const auto& [number, identity] : before)
    if (!taken.contains(number)) memory[number] = identity;
  for (const auto& pair : memory) taken.insert(pair.first);

  std::map<QString, int> numberOf;
  for (const auto& [number, identity] : memory) numberOf[identity] = number;
  QSet<QString> plugged;
  for (const TAdapter& adapter : ReadAdapters(roots, links.reached)) {
    if (plugged.contains(adapter.identity)) continue;
    plugged.insert(adapter.identity);
    int number = 0;
    if (const auto known = numberOf.find(adapter.identity); known != numberOf.end()) {
      number = known->second;
    } else {
      number = LowestFreeNumber(taken);
      if (number == 0) {
        scan.leftOut.push_back({adapter.identity, adapter.device, TakenReason});
        continue;
      }
      taken.insert(number);
      memory[number] = adapter.identity;
      numberOf[adapter.identity] = number;
    }
    scan.entries.push_back(AdapterEntry(number, adapter.identity, adapter.device, true));
  }
  for (const auto& [number, identity] : memory)
    if (!plugged.contains(identity))
      scan.entries.push_back(
          AdapterEntry(number, identity, AbsentAdapterDevice(roots, identity), false));
  store.Save(before, memory);

  std::sort(scan.entries.begin(), scan.entries.end(),
            [](const TComPortEntry& a, const TComPortEntry& b) { return a.number < b.number; });
  if (describe)
    for (TComPortEntry& entry : scan.entries)
      if (entry.present) entry.facts = describe(entry.kernelDevice);
  return scan;
}

QString ComPortDevicePath(int number, const TComPortRoots& roots) {
  const TComPortScan scan = ScanComPorts(roots);
  if (const TComPortEntry* entry = scan.Find(number)) return entry->device;
  return QDir(roots.DevDir()).filePath(QStringLiteral("ttyS") + QString::number(number - 1));
}

QString ComPortDevicePath(int number, const QString& portsFolder) {
  TComPortRoots roots;
  roots.portsFolder = portsFolder;
  return ComPortDevicePath(number, roots);
}

bool ComPortExists(const QString& name, const QString& portsFolder) {
  const int number = ComPortNumber(name);
  if (number == 0) return false;
  TComPortRoots roots;
  roots.portsFolder = portsFolder;
  // The scan must outlive the entry it hands out.
  const TComPortScan scan = ScanComPorts(roots);
  const TComPortEntry* entry = scan.Find(number);
  return entry && entry->present;
}

std::vector<int> PresentComPorts(const QString& portsFolder) {
  TComPortRoots roots;
  roots.portsFolder = portsFolder;
  std::vector<int> numbers;
  const TComPortScan scan = ScanComPorts(roots);
  for (const TComPortEntry* entry : scan.Listed()) numbers.push_back(entry->number);
  return numbers;
}

int ComPortNumberOfDevice(const QString& path, const TComPortScan& scan) {
  // The path leads to the port's device, or the port's device leads to it.
  const QStringList asked = LinkChain(path, scan.devDir);
  for (const TComPortEntry& entry : scan.entries) {
    if (!entry.present) continue;
    const QString device = QDir::cleanPath(entry.device);
    if (asked.contains(device) || LinkChain(device, scan.devDir).contains(asked.first()))
      return entry.number;
  }
  return 0;
}
