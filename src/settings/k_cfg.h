#pragma once
// The stored settings: the device address, the TCP port and the path of the
// last firmware file, read when the main window is shown and written when it
// closes.

#include <QString>
#include <cstdint>

class IKeyStore;

// The address the octet fields show before anything was stored, and the octet
// an empty or non-numeric field falls back to at close: the usual address of
// a device on a private workshop network.
constexpr std::uint8_t DefaultDeviceAddress[4] = {192, 168, 1, 100};
constexpr std::int32_t DefaultDevicePort = 2101;

// Where the settings and the presets live in the user's key store.
QString SettingsKeyPath();  // "Software\Telmar\Vardel\"
QString PresetsKeyPath();   // "Software\Telmar\Vardel\Presets\"

class K_CFG {
 public:
  explicit K_CFG(IKeyStore& store);

  // Reads whichever of the three values are stored; the others keep their
  // values. False only when the key can neither be opened nor created. A
  // value stored as another type throws the store's VardelError: the values
  // read before it stay read.
  bool Load();
  // Writes all three values. False only when the key can neither be opened
  // nor created; a write error throws the store's VardelError.
  bool Save();

  QString asPath;
  std::uint8_t uctIP[4];
  std::int32_t iPort = DefaultDevicePort;

 private:
  IKeyStore& store_;
};
