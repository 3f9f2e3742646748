// SDL's window surface as the framebuffer, with the framebuffer acceleration off: on X11 SDL then
// keeps the frame in a shared-memory image and puts it to the window, and no GL library is loaded.
// Wayland goes to presenter_wayland.cpp instead: SDL 2.26 offers no window surface there without
// GL, and with GL only one of the logical size, scaled up on HiDPI outputs.
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
// clang-format on

#include <vector>

#include "setup/ui/linux_window/presenter.hpp"
#include "setup/ui/linux_window/sdl_handles.hpp"
#include "setup/ui/linux_window/x11_library.hpp"

namespace kestrano {
namespace {

std::string sdl_error() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown SDL error");
}

class SdlFramebuffer final : public Framebuffer {
 public:
  explicit SdlFramebuffer(SDL_Window* window) : window_(window) {}

  void set_first_content(std::uint32_t rgb) override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const X11Library* x11 = x11_library();
    if (x11 == nullptr || SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11) {
      return;
    }
    const SdlPixelFormatPtr format(SDL_AllocFormat(SDL_GetWindowPixelFormat(window_)));
    if (!format) return;
    // SDL makes its windows without a background, which shows whatever was on the screen there
    // until the first frame arrives. The request goes out with SDL's next, the map.
    x11->XSetWindowBackground(
        info.info.x11.display, info.info.x11.window,
        SDL_MapRGB(format.get(), static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                   static_cast<std::uint8_t>(rgb)));
  }

  std::optional<FramebufferPixels> acquire() override {
    // SDL makes the surface anew, of the window's size, after each resize.
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr || surface_->w <= 0 || surface_->h <= 0) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(surface_->w);
    const auto height = static_cast<std::uint32_t>(surface_->h);
    if (direct()) {
      return FramebufferPixels{static_cast<std::uint32_t*>(surface_->pixels), width, height,
                               static_cast<std::size_t>(surface_->pitch) / sizeof(std::uint32_t)};
    }
    // Other visuals (16-bit, other channel orders) get the frame converted on the way.
    staging_.resize(std::size_t{width} * height);
    return FramebufferPixels{staging_.data(), width, height, width};
  }

  bool present() override {
    if (surface_ == nullptr) return false;
    if (!direct() && SDL_ConvertPixels(surface_->w, surface_->h, SDL_PIXELFORMAT_XRGB8888, staging_.data(),
                                       surface_->w * 4, surface_->format->format, surface_->pixels,
                                       surface_->pitch) != 0) {
      return false;
    }
    return SDL_UpdateWindowSurface(window_) == 0;
  }

 private:
  bool direct() const {
    return surface_->format->format == SDL_PIXELFORMAT_XRGB8888 && surface_->pitch % 4 == 0;
  }

  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;  // SDL's, valid until the window's next resize
  std::vector<std::uint32_t> staging_;
};

}  // namespace

Result<std::unique_ptr<Framebuffer>, std::string> make_sdl_framebuffer(SDL_Window* window) {
  // SDL reads the hint when the window surface is first made. It overrides the environment
  // variable of the same name: accelerating would load GL for a plain copy.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_GetWindowSurface(window) == nullptr) return unexpected(sdl_error());
  return std::unique_ptr<Framebuffer>(std::make_unique<SdlFramebuffer>(window));
}

Result<std::unique_ptr<Framebuffer>, std::string> make_framebuffer(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WAYLAND) {
    return make_wayland_framebuffer(window, info.info.wl.display, info.info.wl.surface);
  }
  return make_sdl_framebuffer(window);
}

}  // namespace kestrano
