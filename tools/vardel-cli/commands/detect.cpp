#include "commands/detect.h"

#include <cstdio>

#include "terminal_host.h"

TExitStatus RunDetect(const TCliCall& call) {
  if (call.positional.size() != 2) return Usage("expected a command and a file");
  if (const auto refused = TakeOptions(*call.options, [] { return QString(); })) return *refused;
  TTerminalHost host(stdout, stderr);
  host.SetPathText(FileArgument(call));
  host.SetFileErrorReasons(true);
  const bool recognised = host.LoadFirmwareImage(true);
  if (host.DeviceTypeSet()) host.AddInfoLine(host.DeviceTypeText());
  return recognised ? ExitOk : ExitFailed;
}
