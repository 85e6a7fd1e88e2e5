#include "links/com_port_watcher.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The folder itself when it is there, otherwise the nearest folder above it
// that is: its making shows there first.
QString NearestExistingFolder(const QString& folder) {
  QString path = QDir::cleanPath(folder);
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) return QString();
    path = parent;
  }
  return path;
}

}  // namespace

TComPortWatcher::TComPortWatcher(const TComPortRoots& roots, QObject* parent, int settleMs)
    : QObject(parent), watcher_(this), settle_(this) {
  folders_ = {QDir::cleanPath(roots.DevDir()), QDir::cleanPath(roots.ByIdDir()),
              QDir::cleanPath(roots.PortsFolder())};
  folders_.removeDuplicates();
  settle_.setSingleShot(true);
  settle_.setInterval(settleMs);
  connect(&settle_, &QTimer::timeout, this, &TComPortWatcher::Changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          &TComPortWatcher::OnFolderChanged);
  Watch();
}

void TComPortWatcher::Watch() {
  QStringList wanted;
  for (const QString& folder : folders_) {
    const QString nearest = NearestExistingFolder(folder);
    if (!nearest.isEmpty() && !wanted.contains(nearest)) wanted << nearest;
  }
  // A folder above one that has come since is no longer of interest: the
  // configuration folder above the ports folder changes for other reasons.
  const QStringList watched = watcher_.directories();
  for (const QString& folder : watched)
    if (!wanted.contains(folder)) watcher_.removePath(folder);
  for (const QString& folder : wanted)
    if (!watched.contains(folder)) watcher_.addPath(folder);
}

void TComPortWatcher::OnFolderChanged() {
  // A folder made or removed moves the watch before the scan, so that what
  // is made in a new folder meanwhile is seen by the scan and what comes
  // after by the watch.
  Watch();
  settle_.start();
}
