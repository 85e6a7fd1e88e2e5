#pragma once
// Every named database connection of the program is added, looked up and
// removed through these functions, one thread at a time.
//
// Qt keeps the named connections in one dictionary for the whole process,
// behind a read-write lock. When two threads meet on that lock (the journal
// window's two readers and the window's own local reader, a run's sender),
// Qt takes its contended path, which locks a mutex with a call and unlocks it
// with a tail jump from QReadWriteLock::unlock. Qt is not built with the
// thread checker, which ignores what Qt Core calls but attributes the tail
// jump to Qt Sql: it sees the unlock without the lock and reports "unlock of
// an unlocked mutex" in whichever of our functions asked for a connection.
// That is a limit of the checker, but a report that comes and goes with the
// timing makes every run of the suite a gamble, and no suppression can name
// the case narrowly (a "mutex:" entry only matches the unlock itself). Taking
// our own lock first means Qt's lock is never contended by us, so it stays on
// its atomic fast path and nothing is left to misread. The calls are rare and
// short (opening a connection happens outside the lock), so the lock costs
// nothing measurable.
//
// A connection must still be used, closed and removed on the thread that
// added it: these functions do not move connections between threads.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace SqlConnections {

// QSqlDatabase::addDatabase: a new connection of `driver` named `name`, not
// yet open (an invalid one when Qt has no such driver).
QSqlDatabase Add(const QString& driver, const QString& name);
// QSqlDatabase::removeDatabase: drops the connection; its driver closes it
// once the last copy of it (and every query on it) is gone.
void Remove(const QString& name);
// QSqlDatabase::database(name, false): the connection, never opened here.
QSqlDatabase Get(const QString& name);
// QSqlDatabase::contains.
bool Has(const QString& name);
// QSqlDatabase::connectionNames.
QStringList Names();

}  // namespace SqlConnections
