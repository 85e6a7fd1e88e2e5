// The stored settings (address, port and firmware path, restored at show and
// stored at close) and the named connection presets of the main window.

#include <QCompleter>
#include <QDir>
#include <QFileInfo>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/main_window/z_moje_clamp.h"
#include "lang/ulngstrings.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"

namespace {

constexpr int InvalidParametersMessage = 10;
const QLatin1Char kKeySeparator('\\');

const QString kPresetValueEIP1 = QStringLiteral("EIP1");
const QString kPresetValueEIP2 = QStringLiteral("EIP2");
const QString kPresetValueEIP3 = QStringLiteral("EIP3");
const QString kPresetValueEIP4 = QStringLiteral("EIP4");
const QString kPresetValuePath = QStringLiteral("ESciezka");
const QString kPresetValuePort = QStringLiteral("EPort");
const QString kPresetValueCom = QStringLiteral("COM");
const QString kPresetValueComSend = QStringLiteral("ComSend");

// A field's text read as a decimal integer; `fallback` when it holds none.
int TextNumber(const QString& text, int fallback) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? value : fallback;
}

// An octet field as leaving it would have left it: a value out of range that
// was typed but not yet clamped is stored as its limit, never cut to its low
// byte ("300" is 255, not 44).
std::uint8_t StoredOctet(const QLineEdit* field, std::uint8_t fallback) {
  const int limit = field->property("Tag").toInt();
  return static_cast<std::uint8_t>(TextNumber(ClampedText(field->text(), limit), fallback));
}

QString PresetKeyPath(const QString& name) { return PresetsKeyPath() + name + kKeySeparator; }

// The name becomes a key path, so a separator in it would reach keys outside
// the presets (or a preset's own subkeys).
bool IsPresetName(const QString& name) { return !name.contains(kKeySeparator); }

bool ExistingFile(const QString& path) {
  const QFileInfo file(path);
  return file.exists() && !file.isDir();
}

// Runs once, at show. Nothing will be saved until the user repairs or removes
// the file, so the user hears of it before changing anything.
void WarnOfUnusableSettingsFile(TFRoot& window) {
  const QString file = window.KeyStore().UnusableFile();
  if (!file.isEmpty())
    window.ShowWarning(Msg(MsgSettingsFileUnusable).arg(QDir::toNativeSeparators(file)));
}

}  // namespace

// Typing the beginning of a preset's name completes it in place (the combo
// box's own inline completer) and counts as choosing that preset: its entry
// becomes the chosen one and the preset is loaded.
void TFRoot::InitialisePresetCompletion() {
  QComboBox* box = cbPresets;
  QLineEdit* edit = box->lineEdit();
  connect(box->completer(), qOverload<const QString&>(&QCompleter::highlighted), this,
          [this, box, edit](const QString& completion) {
            const int entry = box->findText(completion, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (entry < 0 || entry == box->currentIndex()) return;
            // Choosing the entry puts its whole name into the text; what the
            // completion added stays selected, so typing on replaces it.
            const int typed =
                edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            box->setCurrentIndex(entry);
            const QString name = box->itemText(entry);
            edit->setText(name);
            edit->setSelection(name.size(), typed - name.size());
            Guarded(MessageBoxes(), [this] { cbPresetsSelect(); })();
          });
}

IKeyStore& TFRoot::KeyStore() {
  if (services_.keyStore) return *services_.keyStore;
  if (!ownedKeyStore_) ownedKeyStore_ = CreateUserKeyStore();
  return *ownedKeyStore_;
}

// ---- settings ----

void TFRoot::RestoreSettings() {
  K_CFG& settings = *settings_;
  if (!settings.Load()) {
    WarnOfUnusableSettingsFile(*this);
    return;
  }
  ESciezka->setText(settings.asPath);
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) octets[i]->setText(QString::number(settings.uctIP[i]));
  EPort->setText(QString::number(settings.iPort));
  if (!settings.asPath.isEmpty() && ExistingFile(settings.asPath)) LoadFirmwareImage(true);
}

void TFRoot::StoreSettings() {
  K_CFG& settings = *settings_;
  settings.asPath = ESciezka->text();
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) settings.uctIP[i] = StoredOctet(octets[i], DefaultDeviceAddress[i]);
  settings.iPort = TextNumber(EPort->text(), DefaultDevicePort);
  settings.Save();
}

// ---- presets ----

void TFRoot::FillPresetList() {
  cbPresets->clear();
  cbPresets->clearEditText();
  const std::unique_ptr<IStoreKey> presets = KeyStore().OpenKey(PresetsKeyPath(), true);
  if (!presets) return;
  if (presets->HasSubKeys()) {
    cbPresets->addItems(presets->SubKeyNames());
    // Filling the list chooses nothing: the text stays empty.
    cbPresets->setCurrentIndex(-1);
    cbPresets->clearEditText();
  }
  presets->Close();
}

void TFRoot::SavePreset() {
  const QString name = cbPresets->currentText();
  if (name.isEmpty()) return;
  if (!IsPresetName(name)) {
    ShowWarning(Msg(InvalidParametersMessage));
    return;
  }
  if (const std::unique_ptr<IStoreKey> presets = KeyStore().OpenKey(PresetsKeyPath(), true)) {
    presets->Close();
    if (const std::unique_ptr<IStoreKey> preset = KeyStore().OpenKey(PresetKeyPath(name), true)) {
      preset->WriteString(kPresetValueEIP1, EIP1->text());
      preset->WriteString(kPresetValueEIP2, EIP2->text());
      preset->WriteString(kPresetValueEIP3, EIP3->text());
      preset->WriteString(kPresetValueEIP4, EIP4->text());
      preset->WriteString(kPresetValuePath, ESciezka->text());
      preset->WriteString(kPresetValuePort, EPort->text());
      preset->WriteString(kPresetValueCom, cbCom->currentText());
      preset->WriteInteger(kPresetValueComSend, rbCOM->isChecked() ? 1 : 0);
      preset->Close();
    }
  }
  FillPresetList();
}

void TFRoot::LoadPreset() {
  if (cbPresets->currentIndex() < 0) {
    for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
      field->clear();
    rbCOM->setChecked(true);
    if (cbCom->count() > 0) cbCom->setCurrentIndex(0);
    return;
  }
  const QString name = cbPresets->currentText();
  {
    const std::unique_ptr<IStoreKey> presets = KeyStore().OpenKey(PresetsKeyPath(), true);
    if (!presets || !IsPresetName(name) || !presets->SubKeyExists(name)) return;
  }
  {
    const std::unique_ptr<IStoreKey> preset = KeyStore().OpenKey(PresetKeyPath(name), false);
    if (!preset) return;
    EIP1->setText(preset->ReadString(kPresetValueEIP1));
    EIP2->setText(preset->ReadString(kPresetValueEIP2));
    EIP3->setText(preset->ReadString(kPresetValueEIP3));
    EIP4->setText(preset->ReadString(kPresetValueEIP4));
    ESciezka->setText(preset->ReadString(kPresetValuePath));
    EPort->setText(preset->ReadString(kPresetValuePort));
    if (preset->ValueExists(kPresetValueCom) && preset->ValueExists(kPresetValueComSend)) {
      (preset->ReadInteger(kPresetValueComSend) != 0 ? rbCOM : rbLAN)->setChecked(true);
      const int entry = cbCom->findText(preset->ReadString(kPresetValueCom), Qt::MatchFixedString);
      if (entry >= 0) cbCom->setCurrentIndex(entry);
    }
  }
  LoadFirmwareImage(false);
}

void TFRoot::DeletePreset() {
  if (cbPresets->currentIndex() < 0) return;
  const QString name = cbPresets->currentText();
  const std::unique_ptr<IStoreKey> presets = KeyStore().OpenKey(PresetsKeyPath(), true);
  if (!presets || !presets->SubKeyExists(name)) return;
  presets->DeleteSubKey(name);
  presets->Close();
  // The entry of the deleted preset, found by its name: that is the chosen
  // one unless the text was edited after choosing.
  const int entry = cbPresets->findText(name, Qt::MatchFixedString);
  if (entry >= 0) cbPresets->removeItem(entry);
  cbPresets->setCurrentIndex(-1);
  cbPresets->clearEditText();
}

void TFRoot::cbPresetsSelect() { LoadPreset(); }

void TFRoot::acSaveExecute() { SavePreset(); }

void TFRoot::acDeleteExecute() { DeletePreset(); }
