/*
 * Turns the words that name LAN and serial devices into a list of targets, refusing duplicates.
 * File text goes from AddFile through AddFileText to AddLan or AddCom, which parse it and hand the
 * result to Add; a serial on the line is attached afterwards. Failures come back as error text,
 * and a file's reading ends at the first one, while targets taken before it stay in the list.
 * Serial ports are compared by the device they reach as well as by name.
 */
#include "programming/run_targets.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>
#include <cstdint>

#include "common/unit_text.h"
#include "links/com_ports.h"
#include "links/icmp_echo.h"

namespace {

// What an error echoes of the text it refuses: enough to find it, never a
// screenful.
QString Piece(const QString& text) {
  constexpr int Shown = 60;
  // Cutting 61 to 63 characters would save nothing once the dots are added, so they are shown
  // whole; 64 become 60 and three dots.
  return text.size() <= Shown + 3 ? text : text.left(Shown) + QStringLiteral("...");
}

QString BadLan(const QString& text) {
  return QStringLiteral("bad address %1, expected A.B.C.D or A.B.C.D:PORT").arg(Piece(text));
}

QString BadCom(const QString& text) {
  return QStringLiteral("bad port name %1, expected COMn or a device path").arg(Piece(text));
}

// Two names of one device are one target: 10.0.0.1 and 010.0.0.1:2101 alike.
bool SameDevice(const TRunTarget& a, const TRunTarget& b) {
  if (a.Kind != b.Kind) return false;
  // COMn and a path to the same port differ here, since one has a number and no path, the other
  // number 0 and a path; Add catches that pair through ReachedDevice.
  if (a.Kind == TRunTarget::TKind::Com)
    return a.ComNumber == b.ComNumber && QDir::cleanPath(a.ComPath) == QDir::cleanPath(b.ComPath);
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  ParseIpv4Text(a.Host, &first);
  ParseIpv4Text(b.Host, &second);
  return first == second && a.Port == b.Port;
}

}  // namespace

QString TRunTarget::Label() const {
  if (Kind == TKind::Com)
    return ComPath.isEmpty() ? QStringLiteral("COM%1").arg(ComNumber) : ComPath;
  return Host + QLatin1Char(':') + QString::number(Port);
}

bool ParseLanTarget(const QString& text, TRunTarget* target) {
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})(?::(\\d{1,5}))?$"));
  const auto match = pattern.match(text);
  std::uint32_t address;
  if (!match.hasMatch() || !ParseIpv4Text(match.captured(1), &address)) return false;
  const int port = match.hasCaptured(2) ? match.captured(2).toInt() : DefaultLanPort;
  // Up to five digits pass the pattern, so 0 and 65536 to 99999 are still possible here.
  if (port < 1 || port > 65535) return false;
  // The address as the system writes it: 127.0.0.010 and 127.0.0.10 are one
  // device, journaled and looked up under one name.
  const quint32 host = qFromBigEndian(address);
  const QString canonical = QStringLiteral("%1.%2.%3.%4")
                                .arg(host >> 24)
                                .arg((host >> 16) & 0xFF)
                                .arg((host >> 8) & 0xFF)
                                .arg(host & 0xFF);
  *target = TRunTarget{TRunTarget::TKind::Lan, canonical, port, 0, {}, {}};
  return true;
}

bool ParseComTarget(const QString& text, TRunTarget* target) {
  // A path is opened as it is, never handed to a shell; only an absolute one
  // is taken, so that it cannot depend on where the call was made.
  if (text.startsWith(QLatin1Char('/')) && text.size() > 1) {
    *target = TRunTarget{TRunTarget::TKind::Com, {}, 0, 0, QDir::cleanPath(text), {}};
    return true;
  }
  const int number = ComPortNumber(text.toUpper());
  if (number <= 0) return false;
  *target = TRunTarget{TRunTarget::TKind::Com, {}, 0, number, {}, {}};
  return true;
}

ISequenceHost::TComPortChoice ComTargetPort(const TRunTarget& target, const TComPortRoots& roots) {
  if (target.ComPath.isEmpty())
    return {ComPortName(target.ComNumber), ComPortDevicePath(target.ComNumber, roots)};
  // Only the name depends on this lookup: the device opened stays the given path, which also
  // serves as the name when no COM number is found.
  const int number = ComPortNumberOfDevice(target.ComPath, LookUpComPorts(roots));
  return {number > 0 ? ComPortName(number) : target.ComPath, target.ComPath};
}

unsigned long long TTargetList::ReachedDevice(const TRunTarget& target) {
  QString path = target.ComPath;
  if (path.isEmpty()) {
    // One scan is kept for the list's lifetime, so every COMn is resolved against the same set of
    // ports.
    if (!ports_) ports_ = LookUpComPorts(roots_);
    path = ports_->DevicePath(target.ComNumber);
  }
  struct stat device {};
  // stat follows links, so a by-id link and the node it points to give the same st_rdev.
  if (::stat(QFile::encodeName(path).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
    return 0;
  return device.st_rdev;
}

QString TTargetList::Add(const TRunTarget& target) {
  for (const TRunTarget& known : targets_)
    if (SameDevice(known, target))
      return QStringLiteral("target %1 is named twice").arg(target.Label());
  if (target.Kind == TRunTarget::TKind::Com) {
    unsigned long long reached = 0;
    for (const TRunTarget& known : targets_) {
      if (known.Kind != TRunTarget::TKind::Com) continue;
      // Looked up only when an earlier serial target exists, so a single one needs no scan. A
      // target that reaches no device keeps 0, which matches nothing, and is still taken.
      if (reached == 0) reached = ReachedDevice(target);
      if (reached != 0 && ReachedDevice(known) == reached)
        return QStringLiteral("targets %1 and %2 are one device named twice")
            .arg(known.Label(), target.Label());
    }
  }
  targets_.push_back(target);
  return {};
}

QString TTargetList::AddLan(const QString& text) {
  TRunTarget target;
  return ParseLanTarget(text, &target) ? Add(target) : BadLan(text);
}

QString TTargetList::AddCom(const QString& text) {
  TRunTarget target;
  return ParseComTarget(text, &target) ? Add(target) : BadCom(text);
}

// Must follow a successful Add, because back() is taken to be the target of the same line. When
// the serial is refused, that target stays in the list without one.
QString TTargetList::AddSerial(const QString& serial) {
  for (const TRunTarget& known : targets_)
    if (known.Serial == serial)
      return QStringLiteral("serial %1 is given to %2 and to another target")
          .arg(serial, known.Label());
  targets_.back().Serial = serial;
  return {};
}

QString TTargetList::AddFileText(const QString& name, const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > MaxTargetsLineLength)
      return QStringLiteral("%1:%2: line longer than %3 characters")
          .arg(name)
          .arg(i + 1)
          .arg(MaxTargetsLineLength);
    // Trimming also drops the carriage return that a CRLF file leaves at the end of each line.
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // The kind and the target, then "serial=TEXT" to the line's end. Any
    // other words make the line no target, as they always did.
    static const QRegularExpression form(QStringLiteral("^(\\S+)\\s+(\\S+)(?:\\s+serial=(.*))?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(line);
    const QString kind = match.captured(1).toLower();
    QString error;
    if (match.hasMatch() && kind == QLatin1String("lan"))
      error = AddLan(match.captured(2));
    else if (match.hasMatch() && kind == QLatin1String("com"))
      error = AddCom(match.captured(2));
    else
      error = QStringLiteral("bad target \"%1\", expected lan A.B.C.D[:PORT] or com COMn|PATH")
                  .arg(Piece(line));
    // A bare "serial=" still counts as captured, so its empty text goes to UnitTextError instead
    // of passing for a line without a serial.
    if (error.isEmpty() && match.hasCaptured(3)) {
      error = UnitTextError(QStringLiteral("serial"), match.captured(3));
      if (error.isEmpty()) error = AddSerial(match.captured(3));
    }
    if (!error.isEmpty()) return QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(error);
  }
  return {};
}

QString TTargetList::AddFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("cannot read the targets file %1: %2").arg(path, file.errorString());
  // Read to one byte past the bound only: a device such as /dev/zero has no
  // end.
  const QByteArray bytes = file.read(MaxTargetsFileBytes + 1);
  // The extra byte tells a file of exactly 8388608 bytes, which is accepted, from a longer one,
  // which reads as 8388609.
  if (bytes.size() > MaxTargetsFileBytes)
    return QStringLiteral("the targets file %1 is larger than %2 MiB")
        .arg(path)
        .arg(MaxTargetsFileBytes / (1024 * 1024));
  return AddFileText(path, QString::fromUtf8(bytes));
}
