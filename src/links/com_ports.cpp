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

#include "common/errors.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"

namespace {

const QString DevicePrefix = QStringLiteral("\\\\.\\");
const QString TakenReason =
    QStringLiteral("COM%1 to COM%2 are all taken").arg(FirstAdapterComPort).arg(LastListedComPort);

// How many links a path may be followed through to find what it reaches.
constexpr int MaxLinkHops = 8;
// How far above a tty's device sysfs is searched for its USB interface.
constexpr int MaxSysfsLevels = 6;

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

// The first folder at or above `path` (at most a few levels up) that holds
// the file `name`; empty when none does.
QString FolderHolding(const QString& path, const QString& name) {
  QDir folder(path);
  for (int level = 0; level < MaxSysfsLevels && !folder.isRoot(); ++level) {
    if (QFileInfo::exists(folder.filePath(name))) return folder.path();
    if (!folder.cdUp()) break;
  }
  return QString();
}

QString ReadFileText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll().trimmed());
}

// The identity sysfs gives a tty: the USB device's vendor, product and serial
// number with the interface (and the port within it, for the adapters with
// several on one interface): "usb:0403:6001:A50285BI:if00". A USB adapter
// without a serial number is known by where it is plugged (and its port):
// "usb-path:1-1.2:1.0". Empty for a device that is no USB adapter.
QString SysfsIdentity(const TComPortRoots& roots, const QString& kernelName) {
  const QString device =
      QFileInfo(QDir(roots.SysClassTtyDir()).filePath(kernelName + QStringLiteral("/device")))
          .canonicalFilePath();
  if (device.isEmpty()) return QString();
  const QString interface = FolderHolding(device, QStringLiteral("bInterfaceNumber"));
  if (interface.isEmpty()) return QString();
  const QString usb = QFileInfo(interface).path();
  const QString serial = ReadFileText(usb + QStringLiteral("/serial"));
  QString identity = serial.isEmpty()
                         ? QStringLiteral("usb-path:") + QFileInfo(interface).fileName()
                         : QStringLiteral("usb:%1:%2:%3:if%4")
                               .arg(ReadFileText(usb + QStringLiteral("/idVendor")),
                                    ReadFileText(usb + QStringLiteral("/idProduct")), serial,
                                    ReadFileText(interface + QStringLiteral("/bInterfaceNumber")));
  // The ports of one interface differ only here, with a serial number or
  // without.
  const QString port = ReadFileText(device + QStringLiteral("/port_number"));
  if (!port.isEmpty() && port != QLatin1String("0")) identity += QStringLiteral(":port") + port;
  return identity;
}

struct TAdapter {
  QString identity;
  QString device;
  // The names it was known by before its sysfs identity was read: the by-id
  // link's and the kernel's.
  QStringList formerNames;
};

TAdapter MakeAdapter(const TComPortRoots& roots, const QString& byIdName, const QString& device) {
  const QString kernelName = QFileInfo(device).fileName();
  TAdapter adapter{SysfsIdentity(roots, kernelName), device, {}};
  if (!byIdName.isEmpty()) adapter.formerNames << byIdName;
  adapter.formerNames << kernelName;
  if (adapter.identity.isEmpty()) adapter.identity = adapter.formerNames.takeFirst();
  return adapter;
}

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
    if (!linked) adapters.push_back(MakeAdapter(roots, name, device));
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
    adapters.push_back(MakeAdapter(roots, QString(), device));
  }
  return adapters;
}

// Where an adapter that is not plugged in will appear.
QString AbsentAdapterDevice(const TComPortRoots& roots, const QString& identity) {
  const bool kernelName = identity.startsWith(QStringLiteral("tty"));
  return QDir(kernelName ? roots.DevDir() : roots.ByIdDir()).filePath(identity);
}

// ---- the remembered numbers ----

struct TRemembered {
  QString identity;
  QDateTime lastSeen;  // invalid: never stored

  bool operator==(const TRemembered& other) const {
    return identity == other.identity && lastSeen == other.lastSeen;
  }
};

using TMemory = std::map<int, TRemembered>;  // number -> adapter

QString MemoryValueName(int number) { return QStringLiteral("COM") + QString::number(number); }
QString LastSeenValueName(int number) {
  return MemoryValueName(number) + QStringLiteral(".LastSeen");
}

QString TimeText(const QDateTime& time) {
  return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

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
        if (identity.isEmpty()) continue;
        QDateTime seen;
        if (key->ValueExists(LastSeenValueName(n)))
          seen = QDateTime::fromString(key->ReadString(LastSeenValueName(n)), Qt::ISODate);
        memory[n] = {identity, seen.isValid() ? seen.toUTC() : QDateTime()};
      }
    } catch (const std::exception&) {
      // A value of another type or an unreadable store: nothing remembered.
    }
    return memory;
  }

  // Writes only the numbers whose adapter or time changed; empty texts free
  // one. Why the changes could not be made lasting, or empty.
  QString Save(const TMemory& before, const TMemory& after) {
    if (before == after) return QString();
    try {
      const std::unique_ptr<IStoreKey> key = Store().OpenKey(ComPortMemoryKeyPath(), true);
      if (!key) {
        const QString unusable = Store().UnusableFile();
        return unusable.isEmpty() ? QStringLiteral("the settings cannot be opened")
                                  : QStringLiteral("%1 cannot be used").arg(unusable);
      }
      for (int n = FirstAdapterComPort; n <= LastListedComPort; ++n) {
        const auto was = before.find(n);
        const auto is = after.find(n);
        const TRemembered old = was == before.end() ? TRemembered{} : was->second;
        const TRemembered now = is == after.end() ? TRemembered{} : is->second;
        if (old.identity != now.identity) key->WriteString(MemoryValueName(n), now.identity);
        if (old.lastSeen != now.lastSeen)
          key->WriteString(LastSeenValueName(n), TimeText(now.lastSeen));
      }
      key->Close();
    } catch (const VardelError& e) {
      return e.Text();
    } catch (const std::exception& e) {
      return QString::fromLocal8Bit(e.what());
    }
    return QString();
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

TComPortEntry AdapterEntry(int number, const TRemembered& adapter, const QString& device,
                           bool present) {
  TComPortEntry entry =
      PortEntry(number, TComPortSource::Adapter, adapter.identity, device, present);
  entry.lastSeen = adapter.lastSeen;
  return entry;
}

// The number of the adapter unseen the longest, when that is over the reuse
// age and it is not plugged in; 0 when there is none.
int LongestUnseenNumber(const TMemory& memory, const QSet<QString>& plugged, const QDateTime& now) {
  const QDateTime limit = now.addDays(-ComPortReuseAfterDays);
  int oldest = 0;
  for (const auto& [number, adapter] : memory) {
    if (plugged.contains(adapter.identity) || !adapter.lastSeen.isValid()) continue;
    if (adapter.lastSeen >= limit) continue;
    if (oldest == 0 || adapter.lastSeen < memory.at(oldest).lastSeen) oldest = number;
  }
  return oldest;
}

// The number an adapter already has: under its identity, or under a name it
// was known by before (which then moves to the identity). 0 when none.
int KnownNumber(const TAdapter& adapter, const QSet<QString>& plugged, TMemory& memory,
                std::map<QString, int>& numberOf) {
  if (const auto known = numberOf.find(adapter.identity); known != numberOf.end())
    return known->second;
  for (const QString& name : adapter.formerNames) {
    const auto known = numberOf.find(name);
    // A name that is another plugged adapter's identity stays its own.
    if (known == numberOf.end() || plugged.contains(name)) continue;
    const int number = known->second;
    numberOf.erase(known);
    numberOf[adapter.identity] = number;
    memory[number].identity = adapter.identity;
    return number;
  }
  return 0;
}

// The numbering shared by the recording scan and the lookup; only the first
// writes what it found.
TComPortScan NumberComPorts(const TComPortRoots& roots, bool record) {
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
  for (const auto& [number, adapter] : before)
    if (!taken.contains(number)) memory[number] = adapter;
  for (const auto& pair : memory) taken.insert(pair.first);

  std::vector<TAdapter> adapters;
  QSet<QString> plugged;
  for (TAdapter& adapter : ReadAdapters(roots, links.reached))
    if (!plugged.contains(adapter.identity)) {
      plugged.insert(adapter.identity);
      adapters.push_back(std::move(adapter));
    }

  std::map<QString, int> numberOf;
  for (const auto& [number, adapter] : memory) numberOf[adapter.identity] = number;
  const QDateTime now = roots.Now();
  std::vector<std::pair<const TAdapter*, int>> present;
  std::vector<const TAdapter*> fresh;
  for (const TAdapter& adapter : adapters) {
    const int number = KnownNumber(adapter, plugged, memory, numberOf);
    if (number == 0)
      fresh.push_back(&adapter);
    else
      present.push_back({&adapter, number});
  }
  for (const TAdapter* adapter : fresh) {
    int number = LowestFreeNumber(taken);
    if (number == 0) {
      number = LongestUnseenNumber(memory, plugged, now);
      if (number != 0)
        scan.reused.push_back(
            {number, adapter->identity, memory[number].identity, memory[number].lastSeen});
    }
    if (number == 0) {
      scan.leftOut.push_back({adapter->identity, adapter->device, TakenReason});
      continue;
    }
    taken.insert(number);
    memory[number] = {adapter->identity, now};
    present.push_back({adapter, number});
  }

  // A present adapter is seen today; a number stored without a time counts
  // as seen now, so that it is not given away before its time.
  QSet<int> presentNumbers;
  for (const auto& [adapter, number] : present) presentNumbers.insert(number);
  for (auto& [number, adapter] : memory) {
    const bool seenToday = adapter.lastSeen.isValid() && adapter.lastSeen.date() == now.date();
    if ((presentNumbers.contains(number) && !seenToday) || !adapter.lastSeen.isValid())
      adapter.lastSeen = now;
  }
  for (const auto& [adapter, number] : present)
    scan.entries.push_back(AdapterEntry(number, memory[number], adapter->device, true));
  for (const auto& [number, adapter] : memory)
    if (!presentNumbers.contains(number))
      scan.entries.push_back(
          AdapterEntry(number, adapter, AbsentAdapterDevice(roots, adapter.identity), false));
  // A scan that cannot save its numbers still gives them: they then last
  // only as long as this scan.
  if (record) store.Save(before, memory);

  std::sort(scan.entries.begin(), scan.entries.end(),
            [](const TComPortEntry& a, const TComPortEntry& b) { return a.number < b.number; });
  return scan;
}

}  // namespace

// ---- roots ----

QString TComPortRoots::PortsFolder() const { return Or(portsFolder, DefaultComPortsFolder()); }
QString TComPortRoots::DevDir() const { return Or(devDir, QStringLiteral("/dev")); }
QString TComPortRoots::ByIdDir() const { return Or(byIdDir, QStringLiteral("/dev/serial/by-id")); }
QString TComPortRoots::SysClassTtyDir() const {
  return Or(sysClassTtyDir, QStringLiteral("/sys/class/tty"));
}
QDateTime TComPortRoots::Now() const {
  return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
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
  TComPortScan scan = NumberComPorts(roots, true);
  if (describe)
    for (TComPortEntry& entry : scan.entries)
      if (entry.present) entry.facts = describe(entry.kernelDevice);
  return scan;
}

TComPortScan LookUpComPorts(const TComPortRoots& roots) { return NumberComPorts(roots, false); }

QString ForgetComPort(int number, const TComPortRoots& roots) {
  const QString name = QStringLiteral("COM") + QString::number(number);
  const TComPortScan scan = LookUpComPorts(roots);
  const TComPortEntry* entry = scan.Find(number);
  if (!entry || entry->source != TComPortSource::Adapter)
    return QStringLiteral("%1 is no adapter's number").arg(name);
  if (entry->present)
    return QStringLiteral("%1 is the number of %2, which is plugged in (%3)")
        .arg(name, entry->identity, entry->device);
  TMemoryStore store(roots.memory);
  const TMemory before = store.Load();
  TMemory after = before;
  after.erase(number);
  const QString unsaved = store.Save(before, after);
  if (!unsaved.isEmpty()) return QStringLiteral("%1 could not be freed: %2").arg(name, unsaved);
  return QString();
}

QString TComPortScan::DevicePath(int number) const {
  if (const TComPortEntry* entry = Find(number)) return entry->device;
  return QDir(devDir).filePath(QStringLiteral("ttyS") + QString::number(number - 1));
}

QString ComPortDevicePath(int number, const TComPortRoots& roots) {
  return LookUpComPorts(roots).DevicePath(number);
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
  const TComPortScan scan = LookUpComPorts(roots);
  const TComPortEntry* entry = scan.Find(number);
  return entry && entry->present;
}

std::vector<int> PresentComPorts(const QString& portsFolder) {
  TComPortRoots roots;
  roots.portsFolder = portsFolder;
  std::vector<int> numbers;
  const TComPortScan scan = LookUpComPorts(roots);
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
