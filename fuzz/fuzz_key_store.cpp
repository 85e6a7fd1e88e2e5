// Any text found on disk as the settings file. A file that does not parse is
// never changed and opens no key; one that parses gives its values (or a
// clean error for a value of another type) and survives a change of one value
// with everything else in it kept.

#include <QStringList>
#include <QtGlobal>
#include <exception>

#include "common/errors.h"
#include "fuzz_support.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"

namespace {

void ReadEverything(IStoreKey& key, const QStringList& names) {
  for (const QString& name : names) {
    if (!key.ValueExists(name)) continue;
    try {
      key.ReadBinary(name, 4);
    } catch (const VardelError&) {
    }
    try {
      key.ReadInteger(name);
    } catch (const VardelError&) {
    }
    try {
      key.ReadString(name);
    } catch (const VardelError&) {
    }
  }
}

QStringList PresetNames(IKeyStore& store) {
  const auto presets = store.OpenKey(PresetsKeyPath(), false);
  return presets ? presets->SubKeyNames() : QStringList();
}

}  // namespace

// A damaged file is reported on standard error each time it is opened; that
// would drown libFuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes = FuzzBytes(data, size);
  const QString path = WriteFuzzFile(QStringLiteral("registry.json"), bytes);
  const auto store = CreateFileKeyStore(path);

  if (!store->UnusableFile().isEmpty()) {
    FUZZ_CHECK(store->UnusableFile() == path);
    FUZZ_CHECK(store->OpenKey(SettingsKeyPath(), true) == nullptr);
    K_CFG settings(*store);
    FUZZ_CHECK(!settings.Load() && !settings.Save());
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == bytes);
    return 0;
  }

  const QStringList names = {"uctIP", "iPort", "asPath", "EIP1", "EPort", "ComSend"};
  if (const auto settings = store->OpenKey(SettingsKeyPath(), false)) {
    ReadEverything(*settings, names);
    FUZZ_CHECK(settings->SubKeyNames().size() == 0 || settings->HasSubKeys());
  }
  const QStringList presets = PresetNames(*store);
  for (const QString& name : presets) {
    FUZZ_CHECK(!name.contains(QLatin1Char('\\')));
    if (const auto preset = store->OpenKey(PresetsKeyPath() + name, false))
      ReadEverything(*preset, names);
  }

  // One change rewrites the whole file: the rest of it must come back.
  auto key = store->OpenKey(SettingsKeyPath(), true);
  FUZZ_CHECK(key != nullptr);
  key->WriteInteger(QStringLiteral("iPort"), 4321);
  key->Close();
  const auto reread = CreateFileKeyStore(path);
  FUZZ_CHECK(reread->UnusableFile().isEmpty());
  FUZZ_CHECK(PresetNames(*reread) == presets);
  const auto again = reread->OpenKey(SettingsKeyPath(), false);
  FUZZ_CHECK(again && again->ReadInteger(QStringLiteral("iPort")) == 4321);
  return 0;
}
