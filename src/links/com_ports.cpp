#include "links/com_ports.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString DevicePrefix = QStringLiteral("\\\\.\\");

QString FolderOrDefault(const QString& portsFolder) {
  return portsFolder.isEmpty() ? DefaultComPortsFolder() : portsFolder;
}

bool IsCharacterDevice(const QString& path) {
  struct stat device {};
  return ::stat(QFile::encodeName(path).constData(), &device) == 0 && S_ISCHR(device.st_mode);
}

// The kernel makes device nodes for the legacy serial slots whether or not a
// UART sits behind them, and reports UART type 0 for an empty slot. Reading the
// type from sysfs does not open the device.
bool IsEmptyUartSlot(const QString& devicePath) {
  if (!devicePath.startsWith(QStringLiteral("/dev/ttyS"))) return false;
  QFile type(QStringLiteral("/sys/class/tty/") + devicePath.mid(5) + QStringLiteral("/type"));
  if (!type.open(QIODevice::ReadOnly)) return false;
  return type.readAll().trimmed() == "0";
}

}  // namespace

QString DefaultComPortsFolder() {
  // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Telmar/Vardel/ports");
}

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

// A link in the ports folder wins even when its target is missing: the port
// is then absent rather than silently standing for /dev/ttyS(n-1).
QString ComPortDevicePath(int number, const QString& portsFolder) {
  const QFileInfo entry(
      QDir(FolderOrDefault(portsFolder)).filePath(QStringLiteral("COM") + QString::number(number)));
  if (entry.isSymLink()) return entry.symLinkTarget();
  if (entry.exists()) return entry.filePath();
  return QStringLiteral("/dev/ttyS") + QString::number(number - 1);
}

bool ComPortExists(const QString& name, const QString& portsFolder) {
  const int number = ComPortNumber(name);
  if (number == 0) return false;
  const QString device = ComPortDevicePath(number, portsFolder);
  return IsCharacterDevice(device) && !IsEmptyUartSlot(device);
}

std::vector<int> PresentComPorts(const QString& portsFolder) {
  std::vector<int> numbers;
  for (int n = FirstListedComPort; n <= LastListedComPort; ++n) {
    if (ComPortExists(QStringLiteral("COM") + QString::number(n), portsFolder))
      numbers.push_back(n);
  }
  return numbers;
}
