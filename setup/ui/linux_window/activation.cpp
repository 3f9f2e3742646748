/*
 * Moves activation tokens between the environment, the desktop's answers and SDL's event queue,
 * and picks the X11 or Wayland functions that serve a window. post_activation_token files the text
 * in a process-wide store and pushes an event holding only its serial; read_activation_token
 * trades that serial for the text, once. Both depend on the event type registered on first use.
 */
#include "setup/ui/linux_window/activation.hpp"

#include <SDL_syswm.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "setup/linux/unicode_text.hpp"

namespace kestrano {
namespace {

constexpr const char* kWaylandTokenVariable = "XDG_ACTIVATION_TOKEN";
constexpr const char* kX11TokenVariable = "DESKTOP_STARTUP_ID";

// Returns a copy because a later setenv may invalidate getenv's pointer. A variable set to an
// empty text stays distinct from an unset one.
std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void put_back(const char* name, const std::optional<std::string>& value) {
  // A variable that is present again keeps its current value, even if it differs from the
  // snapshot.
  if (value && std::getenv(name) == nullptr) ::setenv(name, value->c_str(), 0);
}

// Tokens wait here between the desktop's answer and the event handler's read, so that an event
// never owns memory that a dropped event would leak.
struct TokenStore {
  // Held for each access to tokens.
  std::mutex mutex;
  std::map<std::uint64_t, std::string> tokens;
};

TokenStore& token_store() {
  static TokenStore store;
  return store;
}

}  // namespace

DisplayProtocol current_display_protocol() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return DisplayProtocol::Other;
  const std::string_view name(driver);
  if (name == "wayland") return DisplayProtocol::Wayland;
  if (name == "x11") return DisplayProtocol::X11;
  return DisplayProtocol::Other;
}

std::optional<std::string> startup_token_from_environment(DisplayProtocol protocol) {
  std::optional<std::string> value;
  if (protocol == DisplayProtocol::Wayland) value = read_variable(kWaylandTokenVariable);
  if (protocol == DisplayProtocol::X11) value = read_variable(kX11TokenVariable);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

TokenVariables TokenVariables::snapshot() {
  TokenVariables variables;
  variables.wayland_ = read_variable(kWaylandTokenVariable);
  variables.x11_ = read_variable(kX11TokenVariable);
  return variables;
}

void TokenVariables::restore() const {
  put_back(kWaylandTokenVariable, wayland_);
  put_back(kX11TokenVariable, x11_);
}

std::uint32_t activation_token_event_type() {
  // Registration runs once, so a failure is remembered as 0 for the rest of the run.
  static const std::uint32_t type = [] {
    const Uint32 first = SDL_RegisterEvents(1);
    return first == static_cast<Uint32>(-1) ? 0u : first;
  }();
  return type;
}

std::optional<ActivationTokenEvent> read_activation_token(const SDL_Event& event) {
  const std::uint32_t type = activation_token_event_type();
  if (type == 0 || event.type != type) return std::nullopt;
  // data1 holds the serial as a number and must not be dereferenced.
  const auto serial = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event.user.data1));
  TokenStore& store = token_store();
  std::lock_guard lock(store.mutex);
  const auto found = store.tokens.find(serial);
  if (found == store.tokens.end()) return std::nullopt;
  // The text is moved out before erase destroys the map node that holds it.
  ActivationTokenEvent result{serial, std::move(found->second)};
  store.tokens.erase(found);
  return result;
}

bool post_activation_token(std::uint64_t serial, std::string token) {
  const std::uint32_t type = activation_token_event_type();
  if (type == 0) return false;
  TokenStore& store = token_store();
  {
    // The token is stored before the push so that a reader finds it as soon as the event is
    // visible. The lock ends first, because SDL_PushEvent runs event filters and watchers, and one
    // that read the token would deadlock on this mutex.
    std::lock_guard lock(store.mutex);
    store.tokens[serial] = std::move(token);
  }
  SDL_Event event{};
  event.type = type;
  event.user.type = type;
  event.user.code = 0;
  event.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(serial));
  // Anything but 1 means the event was filtered out or failed, so nobody will collect the token
  // and it is removed again.
  if (SDL_PushEvent(&event) == 1) return true;
  std::lock_guard lock(store.mutex);
  store.tokens.erase(serial);
  return false;
}

std::unique_ptr<DisplayLink> attach_display_link(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL requires the caller's version in the struct before SDL_GetWindowWMInfo fills it.
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return nullptr;
  switch (info.subsystem) {
    case SDL_SYSWM_WAYLAND:
      return make_wayland_link(info.info.wl.display, info.info.wl.surface);
    case SDL_SYSWM_X11:
      return make_x11_link(info.info.x11.display, info.info.x11.window);
    default:
      return nullptr;
  }
}

std::optional<double> desktop_scale(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // The subsystem is tested last because it is only filled in once the call has succeeded.
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return x11_desktop_scale(info.info.x11.display, info.info.x11.window);
}

}  // namespace kestrano
