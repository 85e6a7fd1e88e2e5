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
#include "settings/presets.h"

namespace {

constexpr int InvalidParametersMessage = 10;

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
  const QStringList names = TPresets(KeyStore()).Names();
  if (!names.isEmpty()) {
    cbPresets->addItems(names);
    // Filling the list chooses nothing: the text stays empty.
    cbPresets->setCurrentIndex(-1);
    cbPresets->clearEditText();
  }
}

// Kept by name, so that a language switch says it again in the new language.
void TFRoot::ShowPresetSaved(const QString& name) {
  LZapis->setProperty("Preset", name);
  LZapis->setText(name.isEmpty() ? QString() : Msg(MsgPresetSaved).arg(name));
  LZapis->setAccessibleName(LZapis->text());
}

void TFRoot::SavePreset() {
  const QString name = cbPresets->currentText();
  if (name.isEmpty()) return;
  ShowPresetSaved(QString());
  TPreset preset;
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) preset.octets[i] = octets[i]->text();
  preset.path = ESciezka->text();
  preset.port = EPort->text();
  preset.comPort = cbCom->currentText();
  preset.com = rbCOM->isChecked();
  if (!TPresets(KeyStore()).Save(name, preset)) {
    ShowWarning(Msg(InvalidParametersMessage));
    return;
  }
  FillPresetList();
  // The list's text empties on a save: this says it happened, and to which name.
  ShowPresetSaved(name);
}

void TFRoot::LoadPreset() {
  ShowPresetSaved(QString());
  if (cbPresets->currentIndex() < 0) {
    for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
      field->clear();
    rbCOM->setChecked(true);
    if (cbCom->count() > 0) cbCom->setCurrentIndex(0);
    return;
  }
  const QString name = cbPresets->currentText();
  TPresets presets(KeyStore());
  if (!presets.Contains(name)) return;
  {
    // Each field takes its value as it is read: a value of another type stops
    // the load with those before it taken.
    const std::unique_ptr<TStoredPreset> preset = presets.Open(name);
    if (!preset) return;
    QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
    for (int i = 0; i < 4; ++i) octets[i]->setText(preset->Octet(i));
    ESciezka->setText(preset->Path());
    EPort->setText(preset->Port());
    if (preset->HasComPort() && preset->HasTransport()) {
      (preset->Com() ? rbCOM : rbLAN)->setChecked(true);
      const int entry = cbCom->findText(preset->ComPort(), Qt::MatchFixedString);
      if (entry >= 0) cbCom->setCurrentIndex(entry);
    }
  }
  LoadFirmwareImage(false);
}

void TFRoot::DeletePreset() {
  if (cbPresets->currentIndex() < 0) return;
  ShowPresetSaved(QString());
  const QString name = cbPresets->currentText();
  if (!TPresets(KeyStore()).Delete(name)) return;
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
