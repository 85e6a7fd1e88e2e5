#include "links/com_port_watcher.h"

#include <QDir>
#include <QFileInfo>

TComPortWatcher::TComPortWatcher(const TComPortRoots& roots, QObject* parent, int settleMs)
    : QObject(parent), watcher_(this), settle_(this) {
  const QString byId = QDir::cleanPath(roots.ByIdDir());
  folders_ = {QDir::cleanPath(roots.DevDir()), QFileInfo(byId).path(), byId,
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
  const QStringList watched = watcher_.directories();
  for (const QString& folder : folders_)
    if (!watched.contains(folder) && QFileInfo(folder).isDir()) watcher_.addPath(folder);
}

void TComPortWatcher::OnFolderChanged() {
  Watch();
  settle_.start();
}
