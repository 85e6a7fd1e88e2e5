#pragma once
// The terminal host of a call that prints JSON Lines: the boxes of the checks
// before its runs come as "warning" and "error" events instead of lines on
// stderr.

#include <QString>

#include "fleet_output.h"
#include "terminal_host.h"

class TJsonCheckHost : public TTerminalHost {
 public:
  explicit TJsonCheckHost(TFleetJson& json) : TTerminalHost(stdout, stderr), json_(json) {}
  int ShowWarning(const QString& text) override {
    json_.Box("warning", -1, text);
    return 0;
  }
  int ShowError(const QString& text) override {
    json_.Box("error", -1, text);
    return 0;
  }

 private:
  TFleetJson& json_;
};
