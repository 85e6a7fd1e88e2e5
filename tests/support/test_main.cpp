// One QApplication per test binary, on the offscreen platform unless the
// caller asked for another. The per-user configuration folder points into a
// temporary folder, so no test touches the settings of the person running it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in this process's memory until it execs. ThreadSanitizer's clone interceptor
// treats every clone as a fork and resets its own state in the child, which
// here is the parent's state: the parent then forgets the locks it holds and
// reports races that are none. Calling the C library's clone directly keeps
// the sanitizer out of the child, as it is out of any vfork child.
using TClone = int (*)(int (*)(void*), void*, int, void*, ...);

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  static const auto libcClone =
      reinterpret_cast<TClone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
  return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  // The run journal of the window's and the tools' runs stays with the test.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  qunsetenv("VARDEL_JOURNAL");
  // CI runs without a login session; Qt wants a private runtime folder.
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Telmar");
  QApplication::setApplicationName("Vardel");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
