#include "settings/presets.h"

#include "settings/k_cfg.h"
#include "settings/key_store.h"

namespace {

// The value names are the window's field names: presets stored by earlier
// programs read as they always have.
const QString kOctetValues[4] = {QStringLiteral("EIP1"), QStringLiteral("EIP2"),
                                 QStringLiteral("EIP3"), QStringLiteral("EIP4")};
const QString kPathValue = QStringLiteral("ESciezka");
const QString kPortValue = QStringLiteral("EPort");
const QString kComPortValue = QStringLiteral("COM");
const QString kTransportValue = QStringLiteral("ComSend");  // integer, 1: the serial line

const QLatin1Char kKeySeparator('\\');

QString PresetKeyPath(const QString& name) { return PresetsKeyPath() + name + kKeySeparator; }

}  // namespace

TStoredPreset::TStoredPreset(std::unique_ptr<IStoreKey> key) : key_(std::move(key)) {}

TStoredPreset::~TStoredPreset() = default;

QString TStoredPreset::Octet(int index) const { return key_->ReadString(kOctetValues[index]); }

QString TStoredPreset::Port() const { return key_->ReadString(kPortValue); }

QString TStoredPreset::Path() const { return key_->ReadString(kPathValue); }

QString TStoredPreset::ComPort() const { return key_->ReadString(kComPortValue); }

bool TStoredPreset::HasComPort() const { return key_->ValueExists(kComPortValue); }

bool TStoredPreset::HasTransport() const { return key_->ValueExists(kTransportValue); }

bool TStoredPreset::Com() const { return key_->ReadInteger(kTransportValue) != 0; }

bool TPresets::IsName(const QString& name) { return !name.contains(kKeySeparator); }

QStringList TPresets::Names() {
  QStringList names;
  const std::unique_ptr<IStoreKey> presets = store_.OpenKey(PresetsKeyPath(), true);
  if (!presets) return names;
  if (presets->HasSubKeys()) names = presets->SubKeyNames();
  presets->Close();
  return names;
}

bool TPresets::Contains(const QString& name) {
  const std::unique_ptr<IStoreKey> presets = store_.OpenKey(PresetsKeyPath(), true);
  return presets && IsName(name) && presets->SubKeyExists(name);
}

bool TPresets::Save(const QString& name, const TPreset& preset) {
  if (!IsName(name)) return false;
  if (const std::unique_ptr<IStoreKey> presets = store_.OpenKey(PresetsKeyPath(), true)) {
    presets->Close();
    if (const std::unique_ptr<IStoreKey> key = store_.OpenKey(PresetKeyPath(name), true)) {
      for (int i = 0; i < 4; ++i) key->WriteString(kOctetValues[i], preset.octets[i]);
      key->WriteString(kPathValue, preset.path);
      key->WriteString(kPortValue, preset.port);
      key->WriteString(kComPortValue, preset.comPort);
      key->WriteInteger(kTransportValue, preset.com ? 1 : 0);
      key->Close();
    }
  }
  return true;
}

bool TPresets::Delete(const QString& name) {
  const std::unique_ptr<IStoreKey> presets = store_.OpenKey(PresetsKeyPath(), true);
  if (!presets || !presets->SubKeyExists(name)) return false;
  presets->DeleteSubKey(name);
  presets->Close();
  return true;
}

std::unique_ptr<TStoredPreset> TPresets::Open(const QString& name) {
  std::unique_ptr<IStoreKey> key = store_.OpenKey(PresetKeyPath(name), false);
  return key ? std::make_unique<TStoredPreset>(std::move(key)) : nullptr;
}
