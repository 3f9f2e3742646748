// The stand-in for the Kestrano app that the demo release ships as `kestrano`. It notes every
// start as one JSON line in "kestrano-demo.log" in the home folder (time, process id, program,
// arguments, working folder and the activation variables the installer may hand over), so the demo can show
// how the installer started it, and then shows a small window until it is closed, so that the
// start can be seen and the installer finds it running.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux/layout.hpp"
#include "setup/ui/draw/canvas.hpp"
#include "setup/ui/draw/png.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/text/text.hpp"
#include "update/embedded.hpp"

KESTRANO_EMBEDDED(embedded_icon, kestrano_icon_png)

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 232;
constexpr const char* kLogName = "kestrano-demo.log";

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct SdlSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SdlWindow = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlSurface = std::unique_ptr<SDL_Surface, SdlSurfaceDeleter>;

struct SdlSession {
  SdlSession() = default;
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  ~SdlSession() { SDL_Quit(); }
};

struct Start {
  std::string time;  // local time of day, for the window
  std::string folder;
  std::string program;  // the file running, as the system sees it
  const char* activation_token = nullptr;
  const char* startup_id = nullptr;
  nlohmann::json record;
};

nlohmann::json optional_text(const char* value) {
  return value ? nlohmann::json(value) : nlohmann::json(nullptr);
}

Start describe_start(int argc, char** argv) {
  Start start;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::tm local{};
  ::gmtime_r(&now, &utc);
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  start.time = clock;

  std::error_code error;
  start.folder = std::filesystem::current_path(error).string();
  start.program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (start.program.empty() && argc > 0) start.program = argv[0];
  start.activation_token = std::getenv("XDG_ACTIVATION_TOKEN");
  start.startup_id = std::getenv("DESKTOP_STARTUP_ID");

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  start.record = {
      {"time", stamp},
      {"pid", static_cast<long>(::getpid())},
      {"program", start.program},
      {"args", arguments},
      {"cwd", start.folder},
      {"XDG_ACTIVATION_TOKEN", optional_text(start.activation_token)},
      {"DESKTOP_STARTUP_ID", optional_text(start.startup_id)},
  };
  return start;
}

// One write of a whole line in append mode, so that starts close together never mix their lines.
bool append_line(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

// `text` cut from the left with an ellipsis until it fits `width` logical pixels.
std::string fitted(const kestrano::TextContext& fonts, const std::string& text, float size, float width) {
  if (kestrano::shape_text(fonts, kestrano::kFontRegular, text, size, 0).width <= width) return text;
  std::string rest = text;
  while (!rest.empty()) {
    rest.erase(0, 1);
    while (!rest.empty() && (static_cast<unsigned char>(rest[0]) & 0xC0) == 0x80) rest.erase(0, 1);
    const std::string candidate = "…" + rest;
    if (kestrano::shape_text(fonts, kestrano::kFontRegular, candidate, size, 0).width <= width)
      return candidate;
  }
  return "…";
}

kestrano::Canvas draw_window(const Start& start) {
  using kestrano::Rgba;
  kestrano::Canvas canvas = kestrano::Canvas::make(kWidth, kHeight, 1.0f);
  const Rgba background{0.07f, 0.11f, 0.18f, 1.0f};
  kestrano::fill_rounded_rect(canvas, background, -2, -2, kWidth + 4, kHeight + 4, 0);
  kestrano::fill_rounded_rect(canvas, Rgba{0.16f, 0.55f, 0.95f, 1.0f}, 0, 0, kWidth, 6, 0);

  const kestrano::TextContext fonts = kestrano::load_embedded_fonts();
  const std::string_view icon_png = embedded_icon();
  if (auto icon =
          kestrano::decode_png({reinterpret_cast<const std::uint8_t*>(icon_png.data()), icon_png.size()})) {
    kestrano::draw_image(canvas, *icon, kestrano::Zoom{}, 28, 30, 80.0f / static_cast<float>(icon->width),
                         1.0f);
  }

  const Rgba white{1, 1, 1, 1};
  const Rgba grey{0.70f, 0.76f, 0.85f, 1};
  const float left = 128;
  const float width = kWidth - left - 24;
  auto line = [&](std::uint8_t font, const std::string& text, float size, const Rgba& colour, float top) {
    const auto shaped = kestrano::shape_text(fonts, font, text, size, 0);
    kestrano::draw_text(fonts, canvas, shaped, colour, kestrano::Zoom{}, left, top);
  };
  line(kestrano::kFontBold, "Kestrano is running", 24, white, 30);
  line(kestrano::kFontRegular, "The stand-in app of the installer demo.", 14, grey, 66);
  line(kestrano::kFontRegular, "Started at " + start.time + " from", 14, grey, 100);
  line(kestrano::kFontRegular, fitted(fonts, start.program, 14, width), 14, white, 120);
  std::string activation = "No activation token was handed over.";
  if (start.activation_token)
    activation = "Activation token: " + std::string(start.activation_token);
  else if (start.startup_id)
    activation = "Startup id: " + std::string(start.startup_id);
  line(kestrano::kFontRegular, fitted(fonts, activation, 14, width), 14, grey, 146);
  line(kestrano::kFontMedium, "Close this window to quit.", 14, white, 186);
  return canvas;
}

void present(SDL_Window* window, kestrano::Canvas& canvas) {
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (!target) return;
  SdlSurface source(SDL_CreateRGBSurfaceWithFormatFrom(
      canvas.pixels.data(), static_cast<int>(canvas.width), static_cast<int>(canvas.height), 32,
      static_cast<int>(canvas.width * 4), SDL_PIXELFORMAT_ARGB8888));
  if (!source) return;
  SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
  SDL_BlitSurface(source.get(), nullptr, target, nullptr);
  SDL_UpdateWindowSurface(window);
}

}  // namespace

int main(int argc, char** argv) {
  const Start start = describe_start(argc, argv);
  const std::string line = start.record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::filesystem::path log = kestrano::home_folder() / kLogName;
  if (!append_line(log, line)) {
    std::fprintf(stderr, "demo-kestrano: cannot note the start in %s: %s\n", log.c_str(),
                 std::strerror(errno));
  }
  std::printf("demo-kestrano: started: %s\n", line.c_str());
  std::fflush(stdout);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "demo-kestrano: no window: %s\n", SDL_GetError());
    return 1;
  }
  const SdlSession session;
  // Without a desktop SDL falls back to drivers that draw nowhere; an app nobody can see or close
  // would only linger.
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy") {
    std::fprintf(stderr, "demo-kestrano: no window: no desktop to show it on\n");
    return 1;
  }
  SdlWindow window(
      SDL_CreateWindow("Kestrano", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0));
  if (!window) {
    std::fprintf(stderr, "demo-kestrano: no window: %s\n", SDL_GetError());
    return 1;
  }
  kestrano::Canvas canvas = draw_window(start);
  present(window.get(), canvas);

  // SDL turns SIGTERM and SIGINT into a quit event, so the installer's request to close ends
  // the app like the close button does.
  SDL_Event event;
  while (SDL_WaitEvent(&event)) {
    if (event.type == SDL_QUIT) break;
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) break;
    if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      present(window.get(), canvas);
    }
  }
  std::printf("demo-kestrano: closed\n");
  return 0;
}
