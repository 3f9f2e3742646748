/*
 * Takes a snapshot of the keys the X server reports as down, which focus_gained stores as a set;
 * held_since_focus then looks each press up there and drops a key at its release.
 */
#include "setup/ui/linux_window/held_keys.hpp"

#include <SDL_syswm.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "setup/ui/linux_window/x11_library.hpp"

namespace kestrano {

void HeldKeys::focus_gained(const std::vector<SDL_Keycode>& held) {
  // Replaces the whole set, so a key whose release went to another window does not linger from an
  // earlier focus.
  held_ = std::set<SDL_Keycode>(held.begin(), held.end());
}

bool HeldKeys::held_since_focus(const SDL_Event& event) {
  const SDL_Keycode key = event.key.keysym.sym;
  if (event.type == SDL_KEYUP) {
    held_.erase(key);
    return false;
  }
  return event.type == SDL_KEYDOWN && held_.count(key) != 0;
}

std::vector<SDL_Keycode> answered_keys_held(SDL_Window* window) {
  std::vector<SDL_Keycode> held;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr) {
    return held;
  }
  const X11Library* x = x11_library();
  if (x == nullptr) {
    return held;
  }
  Display* display = info.info.x11.display;
  char keymap[32] = {};
  x->XQueryKeymap(display, keymap);
  constexpr std::array<std::pair<KeySym, SDL_Keycode>, 4> keys = {{
      {XK_Return, SDLK_RETURN},
      {XK_KP_Enter, SDLK_KP_ENTER},
      {XK_Escape, SDLK_ESCAPE},
      {XK_space, SDLK_SPACE},
  }};
  for (const auto& [symbol, sdl_key] : keys) {
    const KeyCode code = x->XKeysymToKeycode(display, symbol);
    // The keymap holds one bit per keycode: code 36 is byte 4, bit 4. Code 0 means that no key
    // carries the symbol.
    if (code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0) {
      held.push_back(sdl_key);
    }
  }
  return held;
}

}  // namespace kestrano
