/*
 * Moves the three settings between K_CFG's public fields and one key of the store. Both directions
 * open the key with create set, so a first Load already makes it. Call Load before Save, or the
 * defaults replace what was stored.
 */
#include "settings/k_cfg.h"

#include <algorithm>

#include "settings/key_store.h"

namespace {
const QString kAddressValue = QStringLiteral("uctIP");
const QString kPortValue = QStringLiteral("iPort");
const QString kPathValue = QStringLiteral("asPath");
}  // namespace

QString SettingsKeyPath() { return QStringLiteral("Software\\Telmar\\Vardel\\"); }

QString PresetsKeyPath() { return SettingsKeyPath() + QStringLiteral("Presets\\"); }

K_CFG::K_CFG(IKeyStore& store) : store_(store) {
  std::copy(std::begin(DefaultDeviceAddress), std::end(DefaultDeviceAddress), uctIP);
}

bool K_CFG::Load() {
  const std::unique_ptr<IStoreKey> key = store_.OpenKey(SettingsKeyPath(), true);
  if (!key) return false;
  if (key->ValueExists(kAddressValue)) {
    // A shorter value fills only the leading octets.
    const QByteArray octets = key->ReadBinary(kAddressValue, sizeof uctIP);
    std::copy(octets.begin(), octets.end(), uctIP);
  }
  if (key->ValueExists(kPortValue)) iPort = key->ReadInteger(kPortValue);
  if (key->ValueExists(kPathValue)) asPath = key->ReadString(kPathValue);
  key->Close();
  return true;
}

bool K_CFG::Save() {
  const std::unique_ptr<IStoreKey> key = store_.OpenKey(SettingsKeyPath(), true);
  if (!key) return false;
  key->WriteBinary(kAddressValue, QByteArray(reinterpret_cast<const char*>(uctIP), sizeof uctIP));
  key->WriteInteger(kPortValue, iPort);
  key->WriteString(kPathValue, asPath);
  // Commits the three writes together and throws on failure; left to the key's destructor, an
  // error would only be logged.
  key->Close();
  return true;
}
