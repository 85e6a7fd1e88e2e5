// Start-up as the user sees it: from starting the vardel process until its
// main window is mapped on the screen, against the bare program beside this
// benchmark (bare_window: the same controls, nothing behind them). Both run
// on an X server of the benchmark's own (Xvfb on a display number it picks
// itself), with no window manager, so a window is mapped the moment its
// program maps it. The benchmark watches the root window for MapNotify and
// takes the window whose _NET_WM_PID is the started process; then it ends
// the process with SIGTERM. Prints the best of a few rounds of each and
// their ratio.
//
//   bench_process_start [ROUNDS [VARDEL [BARE]]]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_process_start: %s\n", what.c_str());
  std::exit(1);
}

struct TServer {
  pid_t pid = -1;
  std::string display;
};

// Xvfb with -displayfd chooses a free display number and writes it to the
// pipe once it accepts clients.
TServer StartXvfb() {
  int ready[2];
  if (pipe(ready) != 0) Fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  char c;
  pollfd wait{ready[0], POLLIN, 0};
  while (poll(&wait, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    Fail("Xvfb did not start (is it installed?)");
  }
  return {pid, ":" + number};
}

std::optional<long> WindowPid(Display* x, Window window, Atom pidAtom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(x, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window gone before it was read

// Milliseconds from the start of `program` until a window of its process is
// mapped; the process is ended afterwards.
double TimeToMapped(Display* x, Atom pidAtom, const std::string& program,
                    const std::string& display, const std::string& config) {
  while (XPending(x)) {  // what earlier rounds left
    XEvent stale;
    XNextEvent(x, &stale);
  }
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Settings, journal and caches in the benchmark's folder, never the user's.
    setenv("XDG_CONFIG_HOME", (config + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (config + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (config + "/cache").c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<double> mapped;
  const Clock::time_point giveUp = start + std::chrono::seconds(30);
  while (!mapped && Clock::now() < giveUp) {
    if (!XPending(x)) {
      pollfd wait{ConnectionNumber(x), POLLIN, 0};
      poll(&wait, 1, 100);
      if (waitpid(pid, nullptr, WNOHANG) == pid) Fail(program + " ended before its window showed");
      continue;
    }
    XEvent event;
    XNextEvent(x, &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (WindowPid(x, event.xmap.window, pidAtom) == long(pid)) mapped = ms;
  }
  if (pid > 0) kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!mapped) Fail(program + ": no window within 30 s");
  return *mapped;
}

std::string Sibling(const char* self, const char* name) {
  return (std::filesystem::absolute(self).parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string vardel = argc > 2 ? argv[2] : std::string(VARDEL_BINARY_DIR) + "/src/vardel";
  const std::string bare = argc > 3 ? argv[3] : Sibling(argv[0], "bare_window");
  for (const std::string& program : {vardel, bare})
    if (access(program.c_str(), X_OK) != 0) Fail(program + " is not there");

  // Each program keeps its settings and its data in a folder of its own, made afresh.
  char folder[] = "/tmp/bench_process_start.XXXXXX";
  if (!mkdtemp(folder)) Fail("mkdtemp");
  const std::string vardelConfig = std::string(folder) + "/vardel";
  const std::string bareConfig = std::string(folder) + "/bare";
  std::filesystem::create_directories(vardelConfig);
  std::filesystem::create_directories(bareConfig);

  const TServer server = StartXvfb();
  Display* x = XOpenDisplay(server.display.c_str());
  if (!x) Fail("cannot open display " + server.display);
  XSetErrorHandler(IgnoreErrors);
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);

  // The first start of each fills the page cache and writes the settings a
  // later start reads, as on a machine where the program has run before.
  TimeToMapped(x, pidAtom, vardel, server.display, vardelConfig);
  TimeToMapped(x, pidAtom, bare, server.display, bareConfig);
  double window = 1e9;
  double baseline = 1e9;
  std::vector<double> windows, baselines;
  for (int round = 0; round < rounds; ++round) {
    windows.push_back(TimeToMapped(x, pidAtom, vardel, server.display, vardelConfig));
    baselines.push_back(TimeToMapped(x, pidAtom, bare, server.display, bareConfig));
    window = std::min(window, windows.back());
    baseline = std::min(baseline, baselines.back());
  }
  std::sort(windows.begin(), windows.end());
  std::sort(baselines.begin(), baselines.end());

  XCloseDisplay(x);
  if (server.pid > 0) kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(folder);

  std::printf(
      "process start to window mapped (best of %d): vardel %.1f ms, bare window %.1f ms, "
      "ratio %.2f (goal <= 1.3); medians %.1f and %.1f ms\n",
      rounds, window, baseline, window / baseline, windows[windows.size() / 2],
      baselines[baselines.size() / 2]);
  return 0;
}
