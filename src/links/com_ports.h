#pragma once
// Serial ports by their COM numbers. Linux has no COMn names, so a number is
// mapped to a device: the symbolic link COMn in the ports folder of the
// per-user configuration (~/.config/Telmar/Vardel/ports/COM3 -> /dev/ttyUSB0)
// when there is one, otherwise /dev/ttyS(n-1).

#include <QString>
#include <vector>

constexpr int FirstListedComPort = 1;
constexpr int LastListedComPort = 20;

// <XDG_CONFIG_HOME or ~/.config>/Telmar/Vardel/ports
QString DefaultComPortsFolder();

// "COM3"; above 9 with the device prefix in front: "\\.\COM12".
QString ComPortName(int number);

// The number in "COM3" or "\\.\COM12"; 0 when the text is no such name.
int ComPortNumber(const QString& name);

// The device that port n is opened as. An empty folder means the default one.
QString ComPortDevicePath(int number, const QString& portsFolder = {});

// True when the named port's device exists and is a character device. The
// device is not opened, so a port that another program holds is reported too.
bool ComPortExists(const QString& name, const QString& portsFolder = {});

// The numbers of the ports from COM1 to COM20 that exist, ascending.
std::vector<int> PresentComPorts(const QString& portsFolder = {});
