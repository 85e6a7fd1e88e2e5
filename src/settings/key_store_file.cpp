// The key store kept in one JSON file. The file is small, so every change
// takes the lock, reads the file afresh, applies the change and writes the
// whole file again through QSaveFile: the old file stays in place until the
// new one is complete, and two programs never overwrite each other's changes.
// A file that does not parse is never written or removed: it may hold the
// only copy of someone's presets, so it is left for the user.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "common/private_files.h"
#include "settings/key_store.h"

namespace {

const QString kFormatName = QStringLiteral("Vardel per-user key store");
constexpr int kFormatVersion = 1;
const QString kRootName = QStringLiteral("HKEY_CURRENT_USER");

// Our locks last a few milliseconds; one older than this was left by a program
// that died while holding it (Qt removes those of dead processes at once, this
// covers a lock file that died before its owner's id was written).
constexpr int kStaleLockMs = 10000;
constexpr int kLockWaitMs = 15000;

enum class ValueType { Binary, Integer, String };

QString TypeName(ValueType type) {
  switch (type) {
    case ValueType::Binary:
      return QStringLiteral("binary");
    case ValueType::Integer:
      return QStringLiteral("integer");
    case ValueType::String:
      return QStringLiteral("string");
  }
  return QString();
}

struct StoredValue {
  QString name;
  ValueType type = ValueType::String;
  QByteArray binary;
  std::int32_t integer = 0;
  QString text;
};

// Names compare the registry's way: each UTF-16 unit upper-cased on its own,
// then by code unit. This is also the order in which subkeys are listed.
QString Fold(const QString& name) {
  QString folded = name;
  for (QChar& c : folded) c = c.toUpper();
  return folded;
}

struct KeyNode {
  QString name;
  std::map<QString, StoredValue> values;  // by folded name
  std::vector<KeyNode> subKeys;           // sorted by folded name
};

template <class Node>
auto LowerBound(Node& key, const QString& folded) {
  return std::lower_bound(key.subKeys.begin(), key.subKeys.end(), folded,
                          [](const KeyNode& k, const QString& f) { return Fold(k.name) < f; });
}

template <class Node>
Node* FindSubKey(Node& key, const QString& name) {
  const QString folded = Fold(name);
  auto it = LowerBound(key, folded);
  return it != key.subKeys.end() && Fold(it->name) == folded ? &*it : nullptr;
}

KeyNode& EnsureSubKey(KeyNode& key, const QString& name) {
  if (KeyNode* found = FindSubKey(key, name)) return *found;
  auto it = LowerBound(key, Fold(name));
  KeyNode created;
  created.name = name;
  return *key.subKeys.insert(it, std::move(created));
}

KeyNode* FindPath(KeyNode& root, const QStringList& path) {
  KeyNode* key = &root;
  for (const QString& name : path) {
    key = FindSubKey(*key, name);
    if (!key) return nullptr;
  }
  return key;
}

KeyNode& EnsurePath(KeyNode& root, const QStringList& path) {
  KeyNode* key = &root;
  for (const QString& name : path) key = &EnsureSubKey(*key, name);
  return *key;
}

QStringList SplitPath(const QString& path) {
  return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool IsSingleName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('\\'));
}

// ---- the file format ----
//
// {
//   "format": "Vardel per-user key store", "version": 1,
//   "HKEY_CURRENT_USER": { "keys": { "Software": { "keys": { ... } } } }
// }
// A key is an object with optional "keys" (subkeys by name) and "values"
// (by name, each {"type": "binary"|"integer"|"string", "data": ...}; binary
// data is written as hexadecimal byte pairs separated by blanks).

struct ParseError {
  QString what;
};

std::optional<QByteArray> ParseHex(const QString& text) {
  QByteArray digits = text.toLatin1();
  digits.replace(' ', QByteArray());
  if (digits.size() % 2 != 0) return std::nullopt;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return QByteArray::fromHex(digits);
}

StoredValue ParseValue(const QString& name, const QJsonValue& json, const QString& where) {
  const QJsonObject object = json.toObject();
  const QJsonValue data = object.value(QStringLiteral("data"));
  const QString type = object.value(QStringLiteral("type")).toString();
  StoredValue value;
  value.name = name;
  const auto bad = [&] {
    return ParseError{QStringLiteral("bad value \"%1\" in %2").arg(name, where)};
  };
  if (!json.isObject() || object.size() != 2) throw bad();
  if (type == TypeName(ValueType::String) && data.isString()) {
    value.type = ValueType::String;
    value.text = data.toString();
  } else if (type == TypeName(ValueType::Integer) && data.isDouble()) {
    const double number = data.toDouble();
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
      throw bad();
    value.type = ValueType::Integer;
    value.integer = static_cast<std::int32_t>(number);
  } else if (type == TypeName(ValueType::Binary) && data.isString()) {
    const std::optional<QByteArray> bytes = ParseHex(data.toString());
    if (!bytes) throw bad();
    value.type = ValueType::Binary;
    value.binary = *bytes;
  } else {
    throw bad();
  }
  return value;
}

KeyNode ParseKey(const QString& name, const QJsonValue& json, const QString& where) {
  if (!json.isObject()) throw ParseError{QStringLiteral("key %1 is not an object").arg(where)};
  const QJsonObject object = json.toObject();
  KeyNode key;
  key.name = name;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() != QLatin1String("keys") && it.key() != QLatin1String("values"))
      throw ParseError{QStringLiteral("unknown member \"%1\" in key %2").arg(it.key(), where)};
    if (!it.value().isObject())
      throw ParseError{QStringLiteral("\"%1\" of key %2 is not an object").arg(it.key(), where)};
  }
  const QJsonObject values = object.value(QStringLiteral("values")).toObject();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!key.values.emplace(Fold(it.key()), ParseValue(it.key(), it.value(), where)).second)
      throw ParseError{QStringLiteral("value \"%1\" twice in key %2").arg(it.key(), where)};
  }
  const QJsonObject subKeys = object.value(QStringLiteral("keys")).toObject();
  for (auto it = subKeys.begin(); it != subKeys.end(); ++it) {
    if (!IsSingleName(it.key()) || FindSubKey(key, it.key()))
      throw ParseError{
          QStringLiteral("bad or repeated key name \"%1\" in %2").arg(it.key(), where)};
    KeyNode sub = ParseKey(it.key(), it.value(), where + QLatin1Char('\\') + it.key());
    EnsureSubKey(key, it.key()) = std::move(sub);
  }
  return key;
}

KeyNode ParseDocument(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    throw ParseError{QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset)};
  const QJsonObject top = document.object();
  if (!document.isObject() || top.value(QStringLiteral("format")).toString() != kFormatName ||
      top.value(QStringLiteral("version")).toInt(-1) != kFormatVersion || top.size() != 3)
    throw ParseError{
        QStringLiteral("not a version %1 \"%2\" file").arg(kFormatVersion).arg(kFormatName)};
  return ParseKey(QString(), top.value(kRootName), kRootName);
}

QJsonObject ValueToJson(const StoredValue& value) {
  QJsonObject json{{QStringLiteral("type"), TypeName(value.type)}};
  switch (value.type) {
    case ValueType::Binary:
      json.insert(QStringLiteral("data"), QString::fromLatin1(value.binary.toHex(' ')));
      break;
    case ValueType::Integer:
      json.insert(QStringLiteral("data"), value.integer);
      break;
    case ValueType::String:
      json.insert(QStringLiteral("data"), value.text);
      break;
  }
  return json;
}

QJsonObject KeyToJson(const KeyNode& key) {
  QJsonObject json;
  QJsonObject values;
  for (const auto& entry : key.values) values.insert(entry.second.name, ValueToJson(entry.second));
  if (!values.isEmpty()) json.insert(QStringLiteral("values"), values);
  QJsonObject subKeys;
  for (const KeyNode& sub : key.subKeys) subKeys.insert(sub.name, KeyToJson(sub));
  if (!subKeys.isEmpty()) json.insert(QStringLiteral("keys"), subKeys);
  return json;
}

QByteArray SerializeDocument(const KeyNode& root) {
  const QJsonObject top{{QStringLiteral("format"), kFormatName},
                        {QStringLiteral("version"), kFormatVersion},
                        {kRootName, KeyToJson(root)}};
  return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// ---- changes collected by an open key ----

struct Change {
  enum class Kind { SetValue, DeleteSubKey } kind;
  StoredValue value;  // SetValue
  QString subKey;     // DeleteSubKey
};

bool Apply(KeyNode& key, const Change& change) {
  if (change.kind == Change::Kind::SetValue) {
    const QString folded = Fold(change.value.name);
    auto it = key.values.find(folded);
    StoredValue value = change.value;
    // A value keeps the name it was created with, as the registry does.
    if (it != key.values.end()) value.name = it->second.name;
    key.values[folded] = value;
    return true;
  }
  const QString folded = Fold(change.subKey);
  auto it = LowerBound(key, folded);
  if (it == key.subKeys.end() || Fold(it->name) != folded) return false;
  key.subKeys.erase(it);
  return true;
}

QString KeyDisplayPath(const QStringList& path) { return path.join(QLatin1Char('\\')); }

// ---- the file ----

struct Snapshot {
  std::optional<KeyNode> root;  // empty: the file cannot be used
  QString problem;
};

Snapshot ReadFile(const QString& filePath) {
  QFile file(filePath);
  if (!file.exists()) return {KeyNode(), QString()};
  if (!file.open(QIODevice::ReadOnly))
    return {std::nullopt,
            QStringLiteral("%1 cannot be read: %2").arg(filePath, file.errorString())};
  try {
    return {ParseDocument(file.readAll()), QString()};
  } catch (const ParseError& e) {
    return {std::nullopt,
            QStringLiteral("%1 is damaged (%2); it is left as it is and settings are not saved "
                           "until it is repaired or removed")
                .arg(filePath, e.what)};
  }
}

void WriteFile(const QString& filePath, const KeyNode& root) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (!MakePrivateFolder(folder))
    throw VardelError(QStringLiteral("Cannot create the folder %1").arg(folder));
  QSaveFile file(filePath);
  const QByteArray bytes = SerializeDocument(root);
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(bytes) != bytes.size() || !file.commit())
    throw VardelError(QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString()));
}

// Holds the store's lock for its lifetime, or says why it could not.
class StoreLock {
 public:
  explicit StoreLock(const QString& filePath) : lock_(filePath + QStringLiteral(".lock")) {
    MakePrivateFolder(QFileInfo(filePath).absolutePath());
    lock_.setStaleLockTime(kStaleLockMs);
    if (lock_.tryLock(kLockWaitMs)) return;
    qint64 pid = 0;
    QString host, application;
    lock_.getLockInfo(&pid, &host, &application);
    problem_ = lock_.error() == QLockFile::LockFailedError
                   ? QStringLiteral("%1 is held by %2 (process %3)")
                         .arg(lock_.fileName(), application)
                         .arg(pid)
                   : QStringLiteral("Cannot create %1").arg(lock_.fileName());
  }
  bool Held() const { return lock_.isLocked(); }
  const QString& Problem() const { return problem_; }

 private:
  QLockFile lock_;
  QString problem_;
};

// Reads the file afresh under the lock and applies one key's changes; throws
// VardelError when the file cannot be read, parsed or written.
void Commit(const QString& filePath, const QStringList& path, const std::vector<Change>& changes) {
  StoreLock lock(filePath);
  if (!lock.Held()) throw VardelError(lock.Problem());
  Snapshot fresh = ReadFile(filePath);
  if (!fresh.root) throw VardelError(fresh.problem);
  // A key that another program deleted meanwhile comes back with these
  // changes: they are what the user asked for last.
  KeyNode& key = EnsurePath(*fresh.root, path);
  for (const Change& change : changes) Apply(key, change);
  WriteFile(filePath, *fresh.root);
}

std::optional<KeyNode> CreatePath(const QString& filePath, const QStringList& path) {
  StoreLock lock(filePath);
  if (!lock.Held()) {
    qWarning("%s", qPrintable(lock.Problem()));
    return std::nullopt;
  }
  Snapshot fresh = ReadFile(filePath);
  if (!fresh.root) {
    qWarning("%s", qPrintable(fresh.problem));
    return std::nullopt;
  }
  if (KeyNode* existing = FindPath(*fresh.root, path)) return *existing;
  KeyNode created = EnsurePath(*fresh.root, path);
  try {
    WriteFile(filePath, *fresh.root);
  } catch (const VardelError& e) {
    qWarning("%s", e.what());
    return std::nullopt;
  }
  return created;
}

// ---- the store and its keys ----

// A key needs only the file's name, so it stays usable after the store object
// that opened it is gone.
class FileStoreKey : public IStoreKey {
 public:
  FileStoreKey(QString filePath, QStringList path, KeyNode view)
      : filePath_(std::move(filePath)), path_(std::move(path)), view_(std::move(view)) {}
  ~FileStoreKey() override {
    if (changes_.empty()) return;
    try {
      Close();
    } catch (const std::exception& e) {
      qWarning("%s", e.what());
    }
  }

  bool ValueExists(const QString& name) const override { return Find(name) != nullptr; }

  QByteArray ReadBinary(const QString& name, int maxSize) const override {
    const StoredValue& value = Typed(name, ValueType::Binary);
    if (value.binary.size() > maxSize)
      throw VardelError(QStringLiteral("Value \"%1\" of key %2 in %3 holds %4 bytes, more than %5")
                            .arg(name, KeyDisplayPath(path_), filePath_)
                            .arg(value.binary.size())
                            .arg(maxSize));
    return value.binary;
  }

  std::int32_t ReadInteger(const QString& name) const override {
    return Typed(name, ValueType::Integer).integer;
  }

  QString ReadString(const QString& name) const override {
    if (!Find(name)) return QString();
    return Typed(name, ValueType::String).text;
  }

  void WriteBinary(const QString& name, const QByteArray& data) override {
    StoredValue value{name, ValueType::Binary, data, 0, QString()};
    Record({Change::Kind::SetValue, value, QString()});
  }

  void WriteInteger(const QString& name, std::int32_t number) override {
    StoredValue value{name, ValueType::Integer, QByteArray(), number, QString()};
    Record({Change::Kind::SetValue, value, QString()});
  }

  void WriteString(const QString& name, const QString& text) override {
    StoredValue value{name, ValueType::String, QByteArray(), 0, text};
    Record({Change::Kind::SetValue, value, QString()});
  }

  bool HasSubKeys() const override { return !view_.subKeys.empty(); }

  QStringList SubKeyNames() const override {
    QStringList names;
    for (const KeyNode& sub : view_.subKeys) names.append(sub.name);
    return names;
  }

  bool SubKeyExists(const QString& name) const override {
    return IsSingleName(name) && FindSubKey(view_, name);
  }

  bool DeleteSubKey(const QString& name) override {
    if (!SubKeyExists(name)) return false;
    Record({Change::Kind::DeleteSubKey, StoredValue(), name});
    return true;
  }

  void Close() override {
    std::vector<Change> changes;
    changes.swap(changes_);
    if (!changes.empty()) Commit(filePath_, path_, changes);
  }

 private:
  const StoredValue* Find(const QString& name) const {
    auto it = view_.values.find(Fold(name));
    return it == view_.values.end() ? nullptr : &it->second;
  }

  const StoredValue& Typed(const QString& name, ValueType wanted) const {
    const StoredValue* value = Find(name);
    if (!value)
      throw VardelError(QStringLiteral("Value \"%1\" is missing in key %2 of %3")
                            .arg(name, KeyDisplayPath(path_), filePath_));
    if (value->type != wanted)
      throw VardelError(
          QStringLiteral("Invalid data type for \"%1\" in key %2 of %3: stored as %4, read as %5")
              .arg(name, KeyDisplayPath(path_), filePath_, TypeName(value->type),
                   TypeName(wanted)));
    return *value;
  }

  void Record(const Change& change) {
    Apply(view_, change);
    changes_.push_back(change);
  }

  QString filePath_;
  QStringList path_;
  KeyNode view_;
  std::vector<Change> changes_;
};

class FileKeyStore : public IKeyStore {
 public:
  // A folder and file left readable to others by an earlier version are
  // tightened when the store is first used.
  explicit FileKeyStore(QString filePath) : filePath_(std::move(filePath)) {
    const QFileInfo file(filePath_);
    if (file.dir().exists()) MakePrivateFolder(file.absolutePath());
    KeepFilePrivate(filePath_);
  }

  std::unique_ptr<IStoreKey> OpenKey(const QString& path, bool create) override {
    const QStringList names = SplitPath(path);
    Snapshot snapshot = ReadFile(filePath_);
    if (!snapshot.root) {
      qWarning("%s", qPrintable(snapshot.problem));
      return nullptr;
    }
    std::optional<KeyNode> key;
    if (KeyNode* existing = FindPath(*snapshot.root, names)) key = *existing;
    if (!key && create) key = CreatePath(filePath_, names);
    if (!key) return nullptr;
    return std::make_unique<FileStoreKey>(filePath_, names, std::move(*key));
  }

  QString UnusableFile() override { return ReadFile(filePath_).root ? QString() : filePath_; }

 private:
  QString filePath_;
};

}  // namespace

QString UserKeyStoreFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Telmar/Vardel/registry.json");
}

std::unique_ptr<IKeyStore> CreateFileKeyStore(const QString& filePath) {
  return std::make_unique<FileKeyStore>(filePath);
}

std::unique_ptr<IKeyStore> CreateUserKeyStore() { return CreateFileKeyStore(UserKeyStoreFile()); }
