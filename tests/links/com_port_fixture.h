#pragma once
// A folder that stands for /dev, /dev/serial/by-id, /sys/class/tty and the
// ports folder, with a key store of its own: device nodes are links to
// /dev/null (a character device anyone may stat), by-id entries link to
// them as udev's do, and a sysfs entry has a device/driver link when it is
// to count as a serial device with a driver.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "links/com_ports.h"
#include "settings/key_store.h"

class TComPortFixture {
 public:
  TComPortFixture() {
    for (const char* folder : {"dev/serial/by-id", "sys/class/tty", "sys/drivers/serial", "ports"})
      QDir(dir_.path()).mkpath(QString::fromLatin1(folder));
    store_ = CreateFileKeyStore(Path("registry.json"));
  }

  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  QString Dev(const QString& name) const { return Path("dev/" + name); }
  QString ById(const QString& name) const { return Path("dev/serial/by-id/" + name); }

  TComPortRoots Roots() {
    TComPortRoots roots;
    roots.portsFolder = Path("ports");
    roots.devDir = Path("dev");
    roots.byIdDir = Path("dev/serial/by-id");
    roots.sysClassTtyDir = Path("sys/class/tty");
    roots.memory = store_.get();
    return roots;
  }
  IKeyStore& Store() { return *store_; }

  // A device node, and its sysfs entry with a driver (for a ttyS, with the
  // UART type given; "0" is an empty slot).
  void AddDevice(const QString& kernelName, const QString& uartType = {}) {
    QFile::link(QStringLiteral("/dev/null"), Dev(kernelName));
    const QDir sys(Path("sys/class/tty/" + kernelName));
    sys.mkpath(QStringLiteral("device"));
    QFile::link(Path("sys/drivers/serial"), sys.filePath(QStringLiteral("device/driver")));
    if (!uartType.isEmpty()) WriteText(sys.filePath(QStringLiteral("type")), uartType);
  }
  // A sysfs entry without a driver: a virtual terminal, say.
  void AddDriverlessDevice(const QString& kernelName) {
    QFile::link(QStringLiteral("/dev/null"), Dev(kernelName));
    QDir(Path("sys/class/tty")).mkpath(kernelName);
  }
  // An adapter as udev shows it: its node, its sysfs entry and a by-id link.
  void PlugAdapter(const QString& byIdName, const QString& kernelName) {
    AddDevice(kernelName);
    QDir(dir_.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    QFile::link(QStringLiteral("../../") + kernelName, ById(byIdName));
  }
  // A USB adapter's node and its sysfs entry as the kernel makes them: the
  // tty's device is the port below the USB interface, whose device carries
  // the vendor, product and serial number (none when `serial` is empty).
  // An adapter with several ports on one interface numbers them within it
  // (`portNumber`); `usbName` names the USB device's folder when it has no
  // serial number to be told by.
  void AddUsbDevice(const QString& kernelName, const QString& serial,
                    const QString& interface = QStringLiteral("00"),
                    const QString& portNumber = QStringLiteral("0"), const QString& usbName = {}) {
    QFile::link(QStringLiteral("/dev/null"), Dev(kernelName));
    const QString usb = Path("sys/devices/usb1/1-" + (!usbName.isEmpty() ? usbName
                                                      : serial.isEmpty() ? kernelName
                                                                         : serial));
    const QString port = usb + "/1-x:1." + interface + "/" + kernelName;
    QDir().mkpath(port);
    QFile::link(Path("sys/drivers/serial"), port + "/driver");
    WriteText(port + "/port_number", portNumber);
    WriteText(usb + "/1-x:1." + interface + "/bInterfaceNumber", interface);
    WriteText(usb + "/idVendor", "0403");
    WriteText(usb + "/idProduct", "6001");
    if (!serial.isEmpty()) WriteText(usb + "/serial", serial);
    const QDir sys(Path("sys/class/tty/" + kernelName));
    sys.mkpath(QStringLiteral("."));
    QFile::link(port, sys.filePath(QStringLiteral("device")));
  }
  // udev's by-id link to a node, made after the node.
  void AddByIdLink(const QString& byIdName, const QString& kernelName) {
    QDir(dir_.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    QFile::link(QStringLiteral("../../") + kernelName, ById(byIdName));
  }
  // udev takes the by-id folder away with the last adapter.
  void UnplugAdapter(const QString& byIdName, const QString& kernelName) {
    QFile::remove(ById(byIdName));
    QDir(dir_.path()).rmpath(QStringLiteral("dev/serial/by-id"));
    QFile::remove(Dev(kernelName));
    QDir(Path("sys/class/tty/" + kernelName)).removeRecursively();
  }
  // COMn in the ports folder, linked to target.
  void LinkPort(int number, const QString& target) {
    QFile::link(target, Path("ports/COM" + QString::number(number)));
  }

  static void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<IKeyStore> store_;
};

inline const char* const FtdiA = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
inline const char* const FtdiB = "usb-FTDI_FT232R_USB_UART_A6008ZQX-if00-port0";
