/*
 * Turns the kernel's resource limits and the counts found in /proc into a number of runs that may
 * go at once. The values flow one way: CurrentProcessLimits takes a snapshot, RunsTheLimitsLeave
 * makes a room from it, and JobsWithinLimits fits a wanted number into that room.
 * RaiseDescriptorLimit has to come before the snapshot to count, since the snapshot reads the soft
 * limit. A /proc folder or file that cannot be opened counts as zero or as empty text, not as an
 * error.
 */
#include "programming/run_limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <climits>

namespace {

// Entries of a /proc folder whose names are numbers.
long long CountNumberedEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return 0;
  long long count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
  ::closedir(dir);
  return count;
}

// A value of /proc/self/status ("CapEff:", "Threads:"), as text.
QByteArray StatusField(const QByteArray& status, const QByteArray& name) {
  // The newline in front ties the name to the start of a line, so a field on the very first line
  // is not found.
  const int at = int(status.indexOf("\n" + name));
  if (at < 0) return {};
  const int begin = at + 1 + int(name.size());
  const int end = int(status.indexOf('\n', begin));
  return status.mid(begin, end < 0 ? -1 : end - begin).trimmed();
}

QByteArray ReadProcFile(const QString& path) {
  QFile file(path);
  // /proc files report no size: read them to their end.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kernel does not hold a process with CAP_SYS_RESOURCE or CAP_SYS_ADMIN
// to RLIMIT_NPROC.
bool ExemptFromThreadLimit() {
  // The field is a hexadecimal mask. When it is missing or does not parse, ok stays false and the
  // process counts as bound by the limit.
  const QByteArray caps = StatusField(ReadProcFile(QStringLiteral("/proc/self/status")), "CapEff:");
  bool ok = false;
  const qulonglong effective = caps.toULongLong(&ok, 16);
  constexpr int CapSysAdmin = 21;
  constexpr int CapSysResource = 24;
  return ok && (effective & ((1ULL << CapSysAdmin) | (1ULL << CapSysResource))) != 0;
}

// Processes and threads of the real user, as RLIMIT_NPROC counts them.
long long TasksOfUser(uid_t user) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  long long tasks = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const QByteArray folder = QByteArray("/proc/") + entry->d_name;
    struct stat info {};
    // A process may end between readdir and stat; it is then skipped.
    if (::stat(folder.constData(), &info) != 0 || info.st_uid != user) continue;
    // A process whose task folder cannot be read still counts as one.
    tasks += std::max(1LL, CountNumberedEntries((folder + "/task").constData()));
  }
  ::closedir(proc);
  return tasks;
}

long long SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unlimited;
  return (long long)std::min<rlim_t>(limit.rlim_cur, LLONG_MAX);
}

}  // namespace

bool RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TProcessLimits CurrentProcessLimits() {
  TProcessLimits limits;
  limits.descriptors = SoftLimit(RLIMIT_NOFILE);
  // The folder's own descriptor is among those counted.
  limits.openDescriptors = CountNumberedEntries("/proc/self/fd");
  limits.threads = SoftLimit(RLIMIT_NPROC);
  // Counting the user's tasks walks the whole of /proc, so it is done only when the thread limit
  // binds.
  if (limits.threads != Unlimited && ExemptFromThreadLimit()) limits.threads = Unlimited;
  if (limits.threads != Unlimited) limits.threadsOfUser = TasksOfUser(::getuid());
  return limits;
}

int RunsTheLimitsLeave(const TProcessLimits& limits) {
  long long runs = INT_MAX;
  if (limits.descriptors != Unlimited) {
    // With 1024 descriptors allowed and 24 open, 1024 - 24 - 64 leaves 936, and 936 / 8 gives 117
    // runs. The result may be negative; the last line lifts it to 1.
    const long long free = limits.descriptors - limits.openDescriptors - ReservedDescriptors;
    runs = std::min(runs, free / DescriptorsPerRun);
  }
  if (limits.threads != Unlimited) {
    const long long free = limits.threads - limits.threadsOfUser - ReservedThreads;
    runs = std::min(runs, free / ThreadsPerRun);
  }
  return int(std::max(1LL, runs));
}

TJobsChoice JobsWithinLimits(int asked, int targets, int room) {
  // Asked 10 for 4 targets with room for 3: wanted is 4, jobs 3, lowered true. Asked 0 for 200
  // targets with room for 117 gives 117 jobs, but lowered stays false because no explicit number
  // gave way.
  const int wanted = std::max(1, asked > 0 ? std::min(asked, targets) : targets);
  return {std::min(wanted, std::max(1, room)), asked > 0 && wanted > room};
}
