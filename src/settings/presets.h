#pragma once
// The named connection presets of the main window: one key for each below
// PresetsKeyPath(), named as the user named the preset, holding what the
// window's fields held when it was saved. The window saves, loads and deletes
// them; its station mode takes the chosen ones as further jigs.

#include <QString>
#include <QStringList>
#include <memory>

class IKeyStore;
class IStoreKey;

// What a preset keeps: the fields' texts as typed, and the transport chosen.
struct TPreset {
  QString octets[4];
  QString port;
  QString path;      // the firmware file
  QString comPort;   // the port list's entry, as it reads ("COM3")
  bool com = false;  // the serial line was chosen, not the network
};

// One stored preset, read value by value as it is asked for: a value held as
// another type throws the store's VardelError at its own read, so that what
// was read before it has been taken.
class TStoredPreset {
 public:
  explicit TStoredPreset(std::unique_ptr<IStoreKey> key);
  ~TStoredPreset();

  // Missing texts read as empty.
  QString Octet(int index) const;  // 0 to 3
  QString Port() const;
  QString Path() const;
  QString ComPort() const;
  // A preset written by hand, or by an older program, may lack the transport
  // and the port entry.
  bool HasComPort() const;
  bool HasTransport() const;
  // Throws when the transport is missing.
  bool Com() const;

 private:
  std::unique_ptr<IStoreKey> key_;
};

// The presets of one key store.
class TPresets {
 public:
  explicit TPresets(IKeyStore& store) : store_(store) {}

  // The name becomes a key path, so a separator in it would reach keys
  // outside the presets (or a preset's own subkeys).
  static bool IsName(const QString& name);

  // In the store's order. Each of these creates the presets' key when it is
  // not there.
  QStringList Names();
  bool Contains(const QString& name);
  // Writes every value, so a preset of that name is replaced. False, with
  // nothing written, when the name cannot name a preset.
  bool Save(const QString& name, const TPreset& preset);
  // The key with everything below it; false when there was none.
  bool Delete(const QString& name);

  // Null when there is no key of that name.
  std::unique_ptr<TStoredPreset> Open(const QString& name);

 private:
  IKeyStore& store_;
};
