#pragma once
// A station for the end-to-end journal tests: its own settings and data
// folders (so its own settings file and local journal) and station name.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <vector>

#include "support/tool_runner.h"

class TStation {
 public:
  explicit TStation(const QString& name, const QString& passwordFile = {}) {
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_DATA_HOME", dir_.path() + "/data");
    env_.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    env_.insert("VARDEL_STATION", name);
    // The system folder of trusted keys is the station's own, empty until a
    // test fills it.
    env_.insert("VARDEL_TRUSTED_KEYS_DIR", dir_.path() + "/trusted-keys");
    env_.remove("VARDEL_JOURNAL");
    if (!passwordFile.isEmpty()) env_.insert("PGPASSFILE", passwordFile);
  }
  const QProcessEnvironment& Env() const { return env_; }
  // A variable of this station's environment, e.g. VARDEL_JOURNAL for a
  // shared journal that `journal --connect` would refuse to store.
  void Set(const QString& name, const QString& value) { env_.insert(name, value); }
  QStringList EnvList() const { return env_.toStringList(); }
  QString JournalPath() const { return dir_.path() + "/data/Telmar/Vardel/journal.sqlite"; }
  QString Dir() const { return dir_.path(); }
  TCliResult Cli(const QStringList& args) const { return RunCli(args, env_); }

  // `vardel-cli journal --json ARGS...` as objects.
  std::vector<QJsonObject> Records(const QStringList& args = {}, TCliResult* raw = nullptr) const {
    const TCliResult r = Cli(QStringList{"journal", "--json"} + args);
    std::vector<QJsonObject> records;
    for (const QString& line : r.OutLines)
      records.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    if (raw) *raw = r;
    return records;
  }

 private:
  QTemporaryDir dir_;
  QProcessEnvironment env_;
};

inline QString Sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QString LanTarget(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }
