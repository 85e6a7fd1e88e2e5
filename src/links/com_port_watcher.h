#pragma once
// Tells when serial ports may have come or gone: watches the device folder,
// the by-id folder (which udev makes with the first adapter and removes with
// the last) and the ports folder (which the user may make while the program
// runs). A folder that is not there is watched through the nearest folder
// above it that is. Reports once the burst of changes a plugging makes has
// settled.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include "links/com_ports.h"

class TComPortWatcher : public QObject {
  Q_OBJECT
 public:
  // udev makes the device node and its by-id link a few milliseconds to a
  // second apart; the numbers do not depend on the link, so a link coming
  // after the report changes nothing in the list.
  static constexpr int DefaultSettleMs = 300;

  explicit TComPortWatcher(const TComPortRoots& roots, QObject* parent = nullptr,
                           int settleMs = DefaultSettleMs);

 Q_SIGNALS:
  void Changed();

 private:
  // Watches each folder, or the nearest one above it that exists now; a
  // removed folder drops out of the watcher by itself and its parent is
  // taken instead.
  void Watch();
  void OnFolderChanged();

  QStringList folders_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
};
