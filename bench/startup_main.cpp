// Time from exec to the first frame on screen of an X program, and the CPU it then uses while it
// sits idle. Watches the X server for the program's top-level window to be mapped, then reads the
// window's centre pixel until something has been drawn there (an unpainted window reads as black).
//   startup_bench RUNS IDLE_SECONDS PROGRAM [ARGS...]
//   startup_bench --label NAME RUNS IDLE_SECONDS PROGRAM [ARGS...]   (NAME in the output instead)
//   startup_bench --screen-point X,Y,RRGGBB ...   (the first frame is when the screen pixel at
//                                                 X, Y turns RRGGBB: a Wayland window inside a
//                                                 compositor's output window)
// The program inherits the environment; DISPLAY names the server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// User plus system CPU time of a process in milliseconds, from /proc/PID/stat.
std::optional<double> cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0;
  unsigned long stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoul(field);
    if (index == 15) stime = std::stoul(field);
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t spawn(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : 0;
}

bool painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap));
  return image && (XGetPixel(image.get(), 0, 0) & 0xffffff) != 0;
}

// A program whose window lives inside a Wayland compositor's output window: its first frame is
// when the screen pixel at (x, y) takes the colour the program paints there first.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  unsigned long rgb = 0;
};

bool point_shows(Display* display, const ScreenPoint& point) {
  std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(display, DefaultRootWindow(display), point.x, point.y, 1, 1, AllPlanes, ZPixmap));
  return image && (XGetPixel(image.get(), 0, 0) & 0xffffff) == point.rgb;
}

struct Run {
  double first_frame_ms = 0;
  std::optional<double> idle_cpu_ms;
  int width = 0;  // of the window, when it showed its first frame
  int height = 0;
};

// One start of the program; the idle CPU is measured when `idle_seconds` is above zero.
std::optional<Run> run_once(Display* display, const std::vector<std::string>& command, int idle_seconds,
                            const std::optional<ScreenPoint>& point) {
  const Window root = DefaultRootWindow(display);
  // The last run's window is gone from the compositor's output first.
  for (int i = 0; point && i < 2000 && point_shows(display, *point); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn(command);
  if (pid == 0) return std::nullopt;
  std::optional<Run> run;
  std::vector<Window> mapped;
  const Clock::time_point deadline = start + std::chrono::seconds(30);
  while (!run && Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == root) mapped.push_back(event.xmap.window);
    }
    if (point && point_shows(display, *point)) {
      run = Run{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), std::nullopt};
      break;
    }
    for (Window window : mapped) {
      if (!point && painted(display, window)) {
        run = Run{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), std::nullopt};
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) != 0) {
          run->width = attributes.width;
          run->height = attributes.height;
        }
        break;
      }
    }
    if (!run) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  XSelectInput(display, root, NoEventMask);
  if (run && idle_seconds > 0) {
    // The intro plays for 1.25 s; idle starts 2 s after the first frame.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before = cpu_ms(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const auto after = cpu_ms(pid);
    if (before && after) run->idle_cpu_ms = *after - *before;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) ::kill(pid, SIGKILL);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string label;
  std::optional<ScreenPoint> point;
  while (argc > 2 && std::string(argv[1]).starts_with("--")) {
    const std::string option = argv[1];
    if (option == "--label") {
      label = argv[2];
    } else if (option == "--screen-point") {
      ScreenPoint p;
      if (std::sscanf(argv[2], "%d,%d,%lx", &p.x, &p.y, &p.rgb) != 3) break;
      point = p;
    } else {
      break;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: startup_bench [--label NAME] [--screen-point X,Y,RRGGBB] RUNS IDLE_SECONDS PROGRAM "
                 "[ARGS...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const int idle_seconds = std::atoi(argv[2]);
  const std::vector<std::string> command(argv + 3, argv + argc);
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    return 1;
  }
  if (label.empty()) label = command[0].substr(command[0].rfind('/') + 1);
  std::vector<double> times;
  Run last;
  for (int i = 0; i < runs; ++i) {
    const auto run = run_once(display.get(), command, 0, point);
    if (!run) {
      std::fprintf(stderr, "startup_bench: %s showed no frame within 30 s\n", command[0].c_str());
      return 1;
    }
    times.push_back(run->first_frame_ms);
    last = *run;
  }
  std::sort(times.begin(), times.end());
  const std::string size =
      last.width > 0 ? ", " + std::to_string(last.width) + "x" + std::to_string(last.height) : std::string();
  std::printf("  %-22s exec to first frame: median %7.1f ms, best %7.1f, worst %7.1f (%d runs%s)\n",
              label.c_str(), times[times.size() / 2], times.front(), times.back(), runs, size.c_str());
  if (idle_seconds > 0) {
    const auto run = run_once(display.get(), command, idle_seconds, point);
    if (run && run->idle_cpu_ms) {
      std::printf("  %-22s CPU in %d idle s, from 2 s after the first frame: %.0f ms\n", label.c_str(),
                  idle_seconds, *run->idle_cpu_ms);
    }
  }
  return 0;
}
