#include "common/process_privileges.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int ExitRefused = 2;

bool StartedWithAnotherIdentity() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return true;
  return ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
}

// Empties the inheritable, permitted and effective sets, which empties the
// ambient one with them. The bounding set and no_new_privs stay as they are:
// the echo helper must still gain its own file capability when it is started.
bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) return false;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return CapabilitySetsOfThisProcess().None();
}

// Ends the process at once: in a process the kernel started with raised
// rights no exit handler or destructor runs (a sanitizer's leak check at exit,
// for one, cannot work in a process that may not be traced).
[[noreturn]] void Refuse(const char* program, const char* why) {
  std::fprintf(stderr, "%s: %s\n", program, why);
  std::fflush(stderr);
  ::_exit(ExitRefused);
}

unsigned long long ReadSet(const char* status, const char* name) {
  const char* at = std::strstr(status, name);
  return at ? std::strtoull(at + std::strlen(name), nullptr, 16) : ~0ULL;
}

}  // namespace

TCapabilitySets CapabilitySetsOfThisProcess() {
  TCapabilitySets sets{~0ULL, ~0ULL, ~0ULL, ~0ULL};
  std::FILE* file = std::fopen("/proc/self/status", "re");
  if (!file) return sets;
  char status[8192];
  const size_t length = std::fread(status, 1, sizeof status - 1, file);
  std::fclose(file);
  status[length] = '\0';
  sets.inheritable = ReadSet(status, "\nCapInh:");
  sets.permitted = ReadSet(status, "\nCapPrm:");
  sets.effective = ReadSet(status, "\nCapEff:");
  sets.ambient = ReadSet(status, "\nCapAmb:");
  return sets;
}

std::optional<int> ShedStartPrivileges(const char* program) {
  // AT_SECURE says the kernel raised this process's rights on exec: by a
  // set-user-ID or set-group-ID bit (the ids then differ) or by a file
  // capability (dropped below).
  if (StartedWithAnotherIdentity())
    Refuse(program, getauxval(AT_SECURE)
                        ? "refuses to run as a set-user-ID or set-group-ID program"
                        : "refuses to run with an effective or saved user or group id "
                          "other than its real one");
  // Root's rights come with its user id, not with this program; every other
  // user drops whatever it was given.
  if (getuid() == 0 && !getauxval(AT_SECURE)) return std::nullopt;
  if (!DropCapabilities()) Refuse(program, "cannot give up the capabilities it was started with");
  return std::nullopt;
}
