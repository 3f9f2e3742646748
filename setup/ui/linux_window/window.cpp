#include "setup/ui/linux_window/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "setup/linux/launch.hpp"
#include "setup/ui/app/texts.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/linux_window/event_loop.hpp"
#include "setup/ui/linux_window/framebuffer.hpp"
#include "setup/ui/linux_window/icon.hpp"
#include "setup/ui/linux_window/x11_placement.hpp"

namespace kestrano {
namespace {

// Copies the text out, because SDL keeps it in a buffer of its own that later SDL calls may
// overwrite.
std::string sdl_error() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown SDL error");
}

// SDL reads the X11 class and instance when its video starts and the Wayland application id when
// a window is made, from variables of its own; they are ours only for those two calls, so that
// nothing we start inherits them.
class ApplicationNameVariables {
 public:
  ApplicationNameVariables() {
    for (Saved& saved : saved_) {
      // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
      // variable that was not set keeps an empty optional, which is how the destructor tells it
      // from one set to an empty text.
      if (const char* value = std::getenv(saved.name)) saved.value = value;
      ::setenv(saved.name, kApplicationName, 1);
    }
  }
  // A copy would restore the environment a second time, possibly after somebody else has changed
  // it.
  ApplicationNameVariables(const ApplicationNameVariables&) = delete;
  ApplicationNameVariables& operator=(const ApplicationNameVariables&) = delete;
  ~ApplicationNameVariables() {
    for (const Saved& saved : saved_) {
      if (saved.value) {
        ::setenv(saved.name, saved.value->c_str(), 1);
      } else {
        ::unsetenv(saved.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  Saved saved_[2] = {{"SDL_VIDEO_X11_WMCLASS", {}}, {"SDL_VIDEO_WAYLAND_WMCLASS", {}}};
};

// Serials of activation-token requests, unique for the run.
std::uint64_t next_token_serial() {
  // The first serial handed out is 1. The plain increment has no lock and relies on calls from one
  // thread.
  static std::uint64_t serial = 0;
  return ++serial;
}

void set_icon(SDL_Window* window, const std::optional<WindowIcon>& icon) {
  // A missing or zero-sized icon leaves the window with its default one. RGBA32 means bytes in the
  // order R, G, B, A on any machine, four to a pixel, so a 32 pixel wide icon has rows of 128
  // bytes.
  if (!icon || icon->width == 0 || icon->height == 0) return;
  // SDL copies the pixels; the surface only borrows them for the call.
  SdlSurfacePtr surface(SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon->rgba.data()), static_cast<int>(icon->width),
      static_cast<int>(icon->height), 32, static_cast<int>(icon->width * 4), SDL_PIXELFORMAT_RGBA32));
  if (surface) SDL_SetWindowIcon(window, surface.get());
}

// `colour` as the intro fills the page with it (rounded, not cut as the framebuffer's own fill
// is), so that the display server's fill and the first frame agree to the last bit.
std::uint32_t page_word(const Rgba& colour) {
  const auto byte = [&](float c) { return std::uint32_t{to_byte(c * colour.a * 255.0f + 0.5f)}; };
  return byte(colour.r) << 16 | byte(colour.g) << 8 | byte(colour.b);
}

// The framebuffer filled with the canvas, `background` where it does not reach; false when the
// framebuffer has no pixels to give now.
bool fill_surface(SurfaceHandle& surface, const Canvas& canvas, const Rgba& background) {
  const std::optional<FramebufferPixels> pixels = surface.framebuffer->acquire();
  if (!pixels) return false;
  fill_framebuffer(canvas, background, pixels->words, pixels->width, pixels->height, pixels->pitch_words);
  return true;
}

// SDL's Wayland window tells the compositor its one size only when that is asked for after the
// window is shown; until then a tiling compositor takes the fixed-size window for one to tile.
// Sent before the first frame, which maps the window: compositors choose floating or tiled then.
// The sizes are logical, and SDL takes the window's own for a window that does not resize. X11
// window managers have the same size in the hints SDL gives every fixed-size window.
void tell_the_fixed_size(SDL_Window* window) {
  SDL_SetWindowMinimumSize(window, static_cast<int>(kWindowLogicalWidth),
                           static_cast<int>(kWindowLogicalHeight));
  SDL_SetWindowMaximumSize(window, static_cast<int>(kWindowLogicalWidth),
                           static_cast<int>(kWindowLogicalHeight));
}

void close_window(App& app, WindowSlots& slots, LoopControl& loop) {
  // A deadline means that a token request is already under way; a second close stops waiting and
  // finishes without a token.
  if (app.close_deadline) {
    finish_close(app, slots, loop, std::nullopt);
    return;
  }
  if (!slots.window || !pending_launch().peek()) {
    finish_close(app, slots, loop, std::nullopt);
    return;
  }
  const std::uint64_t serial = next_token_serial();
  // With no display link, or when the request cannot be made, no answer would ever come, so the
  // close goes ahead without a token.
  if (!slots.window->link || !slots.window->link->request_token(serial)) {
    finish_close(app, slots, loop, std::nullopt);
    return;
  }
  // From here the close is merely pending: slots and loop stay as they are until finish_close
  // runs. The steady clock keeps the 500 ms wait independent of changes to the wall clock.
  app.token_serial = serial;
  app.close_deadline = std::chrono::steady_clock::now() + kActivationTokenWait;
}

}  // namespace

Result<WindowLibrary, std::string> WindowLibrary::start() {
  SDL_SetHint(SDL_HINT_APP_NAME, kApplicationName);
  // An installer window has no business keeping the screen awake.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The window draws its own title bar: the decoration library has nothing to add, and without
  // its plugins it complains on standard error. SDL speaks xdg-shell itself then.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
  const TokenVariables variables = TokenVariables::snapshot();
  const ApplicationNameVariables name;
  const int started = SDL_Init(SDL_INIT_VIDEO);
  variables.restore();
  if (started != 0) {
    std::string error = sdl_error();
    SDL_Quit();
    return unexpected(std::move(error));
  }
  return WindowLibrary();
}

WindowLibrary::~WindowLibrary() {
  if (active_) SDL_Quit();
}

double window_scale_factor(const WindowHandle& window) {
  if (const std::optional<double> scale = desktop_scale(window.window.get())) {
    const std::optional<ScreenArea> screen = window_screen(window.window.get());
    return screen ? scale_fitting_screen(*scale, *screen) : *scale;
  }
  return window_pixel_ratio(window.window.get());
}

PhysicalSize window_inner_size(const WindowHandle& window) {
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(window.window.get(), &width, &height);
  // Negative sizes become 0 first, since the cast to unsigned would turn them into huge ones.
  return {static_cast<std::uint32_t>(width > 0 ? width : 0),
          static_cast<std::uint32_t>(height > 0 ? height : 0)};
}

Result<void, std::string> create_window(App& app, WindowSlots& slots, LoopControl& loop,
                                        const FirstFrame& first_frame) {
  const std::string title(tr(app.mode == SetupMode::Uninstall ? "window.uninstall" : "window.install"));
  const std::optional<WindowIcon> icon = built_in_window_icon();
  const DisplayProtocol protocol = current_display_protocol();
  const std::optional<std::string> token = startup_token_from_environment(protocol);
  const TokenVariables variables = TokenVariables::snapshot();
  const ApplicationNameVariables name;

  // Made hidden: the start-up token must be on the window before it is first mapped, and the
  // window is shown with its first frame.
  SdlWindowPtr window(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       static_cast<int>(kWindowLogicalWidth),
                                       static_cast<int>(kWindowLogicalHeight),
                                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN));
  if (!window) {
    std::string error = sdl_error();
    variables.restore();
    return unexpected(std::move(error));
  }
  set_icon(window.get(), icon);
  std::unique_ptr<DisplayLink> link = attach_display_link(window.get());
  if (token && link) link->use_startup_token_before_show(*token);
  auto handle = std::make_shared<WindowHandle>(WindowHandle{std::move(window), std::move(link)});
  SDL_Window* const sdl_window = handle->window.get();

  const double factor = window_scale_factor(*handle);
  const PhysicalSize inner = window_inner_size(*handle);
  const PhysicalSize wanted = window_physical_size_for(static_cast<float>(factor));
  if (inner != wanted && factor > 0.0) {
    request_physical_size(sdl_window, static_cast<std::int32_t>(wanted.width),
                          static_cast<std::int32_t>(wanted.height));
  }
  place_centred_before_show(sdl_window);

  Result<std::unique_ptr<Framebuffer>, std::string> framebuffer = make_framebuffer(sdl_window);
  if (!framebuffer) {
    variables.restore();
    return unexpected(std::move(framebuffer.error()));
  }
  auto surface = std::make_shared<SurfaceHandle>();
  surface->window = handle;
  surface->framebuffer = std::move(*framebuffer);

  if (!resize_canvas(app, static_cast<float>(factor))) {
    variables.restore();
    return unexpected(std::string("no memory for a frame of ") + std::to_string(wanted.width) + " x " +
                      std::to_string(wanted.height) + " pixels");
  }
  app.started_at = std::chrono::steady_clock::now();
  const Rgba background = app.palette.background;
  surface->framebuffer->set_first_content(page_word(background));
  if (first_frame) {
    first_frame(app);
  } else {
    const std::uint32_t page = page_word(background);
    std::fill(app.canvas.pixels.begin(), app.canvas.pixels.end(),
              make_pixel(static_cast<std::uint8_t>(page >> 16), static_cast<std::uint8_t>(page >> 8),
                         static_cast<std::uint8_t>(page), 0xFF));
  }
  const bool filled = fill_surface(*surface, app.canvas, background);

  SDL_ShowWindow(sdl_window);
  if (protocol == DisplayProtocol::Wayland) tell_the_fixed_size(sdl_window);
  // On compositors that take activation tokens SDL hands XDG_ACTIVATION_TOKEN over itself when
  // the window is shown, and removes the variable then; a second activation would be refused.
  const bool handed_over =
      protocol == DisplayProtocol::Wayland && std::getenv("XDG_ACTIVATION_TOKEN") == nullptr;
  if (token && handle->link && !handed_over) handle->link->use_startup_token_after_show(*token);
  // SDL returns from showing an X11 window once it is mapped; a Wayland window maps with this.
  if (filled) (void)surface->framebuffer->present();
  variables.restore();

  loop.redraw_requested = true;
  // The old surface goes before the old window.
  slots.surface = std::move(surface);
  slots.window = std::move(handle);
  return {};
}

void apply_window_commands(App& app, WindowSlots& slots, LoopControl& loop, WindowCommands commands) {
  for (const WindowCommand command : commands) {
    if (command == WindowCommand::minimise) {
      if (slots.window) SDL_MinimizeWindow(slots.window->window.get());
      continue;
    }
    // Whatever is not minimise counts as a close, so a new command needs a branch of its own
    // above. In the list minimise, close, minimise the last entry is not reached.
    close_window(app, slots, loop);
    return;
  }
}

void finish_close(App& app, WindowSlots& slots, LoopControl& loop, std::optional<std::string> token) {
  const LaunchOutcome launched = launch_installed_app(token);
  if (launched == LaunchOutcome::NotStarted && token && slots.window && slots.window->link) {
    slots.window->link->withdraw_token(*token);
  }
  app.close_deadline.reset();
  slots.surface.reset();
  slots.window.reset();
  loop.exit_requested = true;
}

void present_frame(WindowSlots& slots, const Canvas& canvas, const Rgba& background) {
  if (!slots.surface || !slots.surface->framebuffer) return;
  if (fill_surface(*slots.surface, canvas, background)) (void)slots.surface->framebuffer->present();
}

}  // namespace kestrano
