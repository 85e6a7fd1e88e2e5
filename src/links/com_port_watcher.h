#pragma once
// Tells when serial ports may have come or gone: watches the device folder,
// the by-id folder (which udev makes with the first adapter and removes with
// the last, hence its parent too) and the ports folder, and reports once the
// burst of changes a plugging makes has settled.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include "links/com_ports.h"

class TComPortWatcher : public QObject {
  Q_OBJECT
 public:
  // udev makes the device node and its by-id link a few milliseconds apart.
  static constexpr int DefaultSettleMs = 300;

  explicit TComPortWatcher(const TComPortRoots& roots, QObject* parent = nullptr,
                           int settleMs = DefaultSettleMs);

 Q_SIGNALS:
  void Changed();

 private:
  // Watches the folders that exist now; a removed folder drops out of the
  // watcher by itself and is taken again when it comes back.
  void Watch();
  void OnFolderChanged();

  QStringList folders_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
};
