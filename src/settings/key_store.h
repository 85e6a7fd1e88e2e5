#pragma once
// The per-user store of keys and typed named values that holds the program's
// settings and presets. On Windows it would be HKEY_CURRENT_USER; here it is
// one human-readable file in the user's configuration folder. Paths are
// written the registry way, relative to the user's root:
// "Software\Telmar\Vardel\Presets\". Key and value names compare without
// regard to letter case and keep the case they were created with.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

// One open key, for one operation. Reads see the key as it was when opened
// plus this object's own writes. Writes are collected and made lasting
// together by Close(), so a crash never leaves half of them; at that moment
// the store is read afresh under its lock and only this key's changes are
// applied, so two programs working at once never lose each other's changes.
class IStoreKey {
 public:
  // Commits what Close() has not; an error here is only logged.
  virtual ~IStoreKey() = default;

  virtual bool ValueExists(const QString& name) const = 0;

  // Reads throw VardelError when the value is held as another type. A missing
  // string reads as empty text; a missing binary or integer value throws.
  // A binary value longer than maxSize bytes throws as well.
  virtual QByteArray ReadBinary(const QString& name, int maxSize) const = 0;
  virtual std::int32_t ReadInteger(const QString& name) const = 0;
  virtual QString ReadString(const QString& name) const = 0;

  virtual void WriteBinary(const QString& name, const QByteArray& data) = 0;
  virtual void WriteInteger(const QString& name, std::int32_t value) = 0;
  virtual void WriteString(const QString& name, const QString& value) = 0;

  // Subkeys are single names: a name holding the separator "\" names no
  // subkey, so it is never found and never deleted.
  virtual bool HasSubKeys() const = 0;
  // In the registry's enumeration order: by name, without regard to case.
  virtual QStringList SubKeyNames() const = 0;
  virtual bool SubKeyExists(const QString& name) const = 0;
  // Deletes the subkey with everything below it; false when there was none.
  virtual bool DeleteSubKey(const QString& name) = 0;

  // Makes the writes and deletions lasting. Throws VardelError naming the
  // file and the system's reason when they cannot be; nothing of them is then
  // kept.
  virtual void Close() = 0;
};

class IKeyStore {
 public:
  virtual ~IKeyStore() = default;

  // Opens a key by its path below the user's root, creating it (and the keys
  // above it) when `create` is set. Null when the key cannot be opened or
  // created, or does not exist and `create` is not set.
  virtual std::unique_ptr<IStoreKey> OpenKey(const QString& path, bool create) = 0;

  // The file of a store that is there but cannot be used (it no longer
  // parses, or cannot be read); empty while the store can be used. Such a
  // file is never written or removed, so nothing is saved until the user
  // repairs or removes it.
  virtual QString UnusableFile() { return QString(); }
};

// The store of the current user: UserKeyStoreFile().
std::unique_ptr<IKeyStore> CreateUserKeyStore();

// A store kept in the given file (tests, other folders).
std::unique_ptr<IKeyStore> CreateFileKeyStore(const QString& filePath);

// <XDG_CONFIG_HOME or ~/.config>/Telmar/Vardel/registry.json
QString UserKeyStoreFile();
