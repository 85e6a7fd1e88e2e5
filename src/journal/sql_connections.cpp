/*
 * Puts calls on Qt's process-wide table of named connections behind one mutex, so threads calling
 * through here take turns.
 */
#include "journal/sql_connections.h"

#include <mutex>

namespace {

std::mutex& Dictionary() {
  static std::mutex lock;
  return lock;
}

}  // namespace

namespace SqlConnections {

QSqlDatabase Add(const QString& driver, const QString& name) {
  std::lock_guard lock(Dictionary());
  return QSqlDatabase::addDatabase(driver, name);
}

// Every QSqlDatabase copy and query on `name` must be gone first, or Qt warns and they stop
// working.
void Remove(const QString& name) {
  std::lock_guard lock(Dictionary());
  QSqlDatabase::removeDatabase(name);
}

QSqlDatabase Get(const QString& name) {
  std::lock_guard lock(Dictionary());
  // False keeps the lookup from opening a closed connection while the lock is held.
  return QSqlDatabase::database(name, false);
}

bool Has(const QString& name) {
  std::lock_guard lock(Dictionary());
  return QSqlDatabase::contains(name);
}

QStringList Names() {
  std::lock_guard lock(Dictionary());
  return QSqlDatabase::connectionNames();
}

}  // namespace SqlConnections
