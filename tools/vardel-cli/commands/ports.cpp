#include "commands/ports.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "cli_call.h"
#include "common/json_line.h"
#include "terminal_text.h"

namespace {

QString SourceName(TComPortSource source) {
  switch (source) {
    case TComPortSource::Link:
      return QStringLiteral("link");
    case TComPortSource::BuiltInUart:
      return QStringLiteral("uart");
    case TComPortSource::Adapter:
      return QStringLiteral("adapter");
  }
  return QString();
}

// A link whose device is missing is absent; an adapter that is not plugged in
// is remembered.
QString StateName(const TComPortEntry& entry) {
  if (entry.present) return QStringLiteral("present");
  return entry.source == TComPortSource::Adapter ? QStringLiteral("remembered")
                                                 : QStringLiteral("absent");
}

QString ShownName(int number) { return QStringLiteral("COM") + QString::number(number); }

void Print(const QString& line) {
  PutTerminal(line, stdout);
  std::fputc('\n', stdout);
}

void PrintTable(const TComPortScan& scan) {
  std::vector<QStringList> rows{{"PORT", "STATE", "SOURCE", "DEVICE", "IDENTITY", "DESCRIPTION"}};
  for (const TComPortEntry& entry : scan.entries)
    rows.push_back({ShownName(entry.number), StateName(entry), SourceName(entry.source),
                    entry.device, entry.identity,
                    entry.present ? ComPortDescription(entry) : QStringLiteral("-")});
  std::vector<int> widths(rows[0].size(), 0);
  for (const QStringList& row : rows)
    for (int i = 0; i < row.size(); ++i) widths[i] = std::max<int>(widths[i], row[i].size());
  for (const QStringList& row : rows) {
    QString line;
    for (int i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
    Print(line);
  }
  if (scan.entries.empty()) Print(QStringLiteral("No serial ports."));
  for (const TComPortLeftOut& out : scan.leftOut)
    Print(QStringLiteral("Left out: %1 (%2): %3").arg(out.identity, out.device, out.reason));
}

// The fields by name, as this output has always given them; a present
// port's facts among them.
void PrintJson(const TComPortScan& scan) {
  std::vector<TJsonLine> ports;
  for (const TComPortEntry& entry : scan.entries) {
    TJsonLine& port = ports.emplace_back();
    if (entry.present) port.String("description", ComPortDescription(entry));
    port.String("device", entry.device).String("identity", entry.identity);
    if (entry.present) port.String("manufacturer", entry.facts.manufacturer);
    port.String("name", ShownName(entry.number)).Integer("number", entry.number);
    if (entry.present) {
      port.String("product", entry.facts.product).String("serialNumber", entry.facts.serialNumber);
    }
    port.String("source", SourceName(entry.source)).String("state", StateName(entry));
  }
  std::vector<TJsonLine> leftOut;
  for (const TComPortLeftOut& out : scan.leftOut)
    leftOut.emplace_back()
        .String("device", out.device)
        .String("identity", out.identity)
        .String("reason", out.reason);
  TJsonLine all;
  all.Array("leftOut", leftOut).Array("ports", ports).Write(stdout);
}

}  // namespace

TComPortRoots PortRootsFrom(const QCommandLineParser& args) {
  TComPortRoots roots;
  roots.portsFolder = args.value("ports-folder");
  roots.devDir = args.value("dev-dir");
  roots.byIdDir = args.value("by-id-dir");
  roots.sysClassTtyDir = args.value("sys-class-tty-dir");
  return roots;
}

TExitStatus RunPortsCommand(const TComPortRoots& roots, bool json) {
  const TComPortScan scan = ScanComPorts(roots, SystemComPortDescriber());
  for (const TComPortReuse& reuse : scan.reused)
    PutTerminal(QStringLiteral("%1 goes to %2: every number was taken and %3 was last seen %4\n")
                    .arg(ShownName(reuse.number), reuse.identity, reuse.formerIdentity,
                         reuse.formerLastSeen.toString(Qt::ISODate)),
                stderr);
  if (json)
    PrintJson(scan);
  else
    PrintTable(scan);
  std::fflush(stdout);
  return ExitOk;
}

TExitStatus RunForgetCommand(const TComPortRoots& roots, int number) {
  const QString refused = ForgetComPort(number, roots);
  if (!refused.isEmpty()) {
    PutTerminal(refused + QLatin1Char('\n'), stderr);
    return ExitFailed;
  }
  Print(QStringLiteral("%1 is free").arg(ShownName(number)));
  std::fflush(stdout);
  return ExitOk;
}

TExitStatus RunPorts(const TCliCall& call) {
  const QCommandLineParser& args = *call.options;
  if (call.positional.size() != 1) return Usage("ports takes no file");
  // Nothing here is in the catalogue's languages, but a language it does not
  // know is refused as every other command refuses it.
  if (args.isSet("lang"))
    if (const auto refused = TakeOptions(args, [] { return QString(); })) return *refused;
  if (!args.isSet("forget")) return RunPortsCommand(PortRootsFrom(args), args.isSet("json"));
  const int number = ComPortNumber(args.value("forget").toUpper());
  if (number < FirstAdapterComPort || number > LastListedComPort)
    return Usage(QStringLiteral("--forget takes COM%1 to COM%2")
                     .arg(FirstAdapterComPort)
                     .arg(LastListedComPort));
  return RunForgetCommand(PortRootsFrom(args), number);
}
