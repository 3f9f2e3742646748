#pragma once
// What the window needs from the desktop that SDL leaves out: activation tokens, and the scale on
// X11. A small layer over SDL's own display connection (libwayland-client on Wayland, Xlib on X11,
// both opened at run time: without them there is simply no link), used only by window.cpp.
//
// Tokens come in two ways. At creation the window hands the desktop the token it was started with
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11) so that it is raised and focused.
// Before starting another program the window asks for a token for it: the request returns at once
// and the token arrives later as an SDL user event of activation_token_event_type(), read with
// read_activation_token. UI thread only, like all of SDL's video work.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct wl_display;
struct wl_surface;
struct _XDisplay;

namespace kestrano {

enum class DisplayProtocol : std::uint8_t { Wayland, X11, Other };

// The protocol of SDL's video driver; SDL's video must be initialised.
[[nodiscard]] DisplayProtocol current_display_protocol();

// The variable that carries our start-up token on `protocol`, read now: none when it is unset,
// empty or not valid UTF-8, and always none for Other.
[[nodiscard]] std::optional<std::string> startup_token_from_environment(DisplayProtocol protocol);

// XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID as they were when the snapshot was taken: SDL removes
// the Wayland one when it hands it to the compositor, and our environment keeps both for the run.
class TokenVariables {
 public:
  [[nodiscard]] static TokenVariables snapshot();
  // Sets again each variable that was set at the snapshot and is gone now.
  void restore() const;

 private:
  std::optional<std::string> wayland_;
  std::optional<std::string> x11_;
};

// A token that arrived for the request with `serial`; `token` is empty when the desktop refused.
struct ActivationTokenEvent {
  std::uint64_t serial = 0;
  std::string token;
};

// The SDL event type of arrived tokens, registered with SDL_RegisterEvents on first use; 0 when SDL
// has no event numbers left (no token event is then ever sent).
[[nodiscard]] std::uint32_t activation_token_event_type();

// The token an event of activation_token_event_type() carries; none for any other event and when
// the event has been read before.
[[nodiscard]] std::optional<ActivationTokenEvent> read_activation_token(const SDL_Event& event);

// Queues the token event for `serial` (the platform links call it when the desktop answers).
// False when SDL refused the event; the token is then dropped.
bool post_activation_token(std::uint64_t serial, std::string token);

// The window's own line to its display, made once per window and dropped before the SDL window.
class DisplayLink {
 public:
  virtual ~DisplayLink() = default;
  // The start-up token, handed over before the window is first shown (X11: _NET_STARTUP_ID).
  virtual void use_startup_token_before_show(std::string_view token) = 0;
  // ... and right after (Wayland: activation of our surface; X11: the "remove:" message).
  virtual void use_startup_token_after_show(std::string_view token) = 0;
  // Asks the desktop for a token for a program about to be started. True when asked: the token
  // event with `serial` follows (Wayland: when the compositor answers; X11: at once, the id being
  // ours to make). False when this desktop cannot give one.
  [[nodiscard]] virtual bool request_token(std::uint64_t serial) = 0;
  // A token from request_token that no program will use, because the program could not be
  // started (X11: the "remove:" message, which ends the desktop's busy cursor at once; Wayland:
  // nothing, an unused token lapses by itself).
  virtual void withdraw_token(std::string_view token) = 0;
};

// The scale the desktop asks for, read now, where SDL does not report it: on X11 from the root
// window's resources (1 when they say nothing). None on other drivers, where SDL's own window
// size tells it, and when our Xlib table is unavailable.
[[nodiscard]] std::optional<double> desktop_scale(SDL_Window* window);

// Whether `event` tells that the desktop's scale may have changed: on X11 a change of the root
// window's resources, seen as an SDL_SYSWMEVENT (sent only once enabled with SDL_EventState, and
// only after an X11 link exists).
[[nodiscard]] bool announces_desktop_scale_change(const SDL_Event& event);

// The link of `window` for the protocol in use; null on other drivers, when SDL does not say which
// connection the window lives on, or when our table of that display library is unavailable.
[[nodiscard]] std::unique_ptr<DisplayLink> attach_display_link(SDL_Window* window);

// The two platforms, behind attach_display_link. The Wayland link is null when the compositor
// offers no xdg_activation_v1.
[[nodiscard]] std::unique_ptr<DisplayLink> make_wayland_link(wl_display* display, wl_surface* surface);
[[nodiscard]] std::unique_ptr<DisplayLink> make_x11_link(_XDisplay* display, unsigned long window);
[[nodiscard]] std::optional<double> x11_desktop_scale(_XDisplay* display, unsigned long window);

}  // namespace kestrano
