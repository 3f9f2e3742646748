#pragma once
// Keys that were already held down when the window gained focus. On X11 the server's own key
// repeat then reaches the newly focused window as a fresh press (SDL has not seen the key go
// down), so holding Escape in another window and switching to ours would close it. Presses of
// such a key count as repeats until the key has been released once.
//
// Thread: main thread (the loop's).
#include <SDL.h>

#include <set>
#include <vector>

namespace kestrano {

class HeldKeys {
 public:
  // The window gained focus with `held` down (logical keys).
  void focus_gained(const std::vector<SDL_Keycode>& held);

  // Whether a key event (SDL_KEYDOWN or SDL_KEYUP) is a press of a key held since before the
  // focus. Call for every key event in queue order; a release ends the key's hold.
  [[nodiscard]] bool held_since_focus(const SDL_Event& event);

 private:
  std::set<SDL_Keycode> held_;
};

// Those of Enter, Escape and Space (by their logical keys) that are down now on `window`'s X11
// display; nothing on other display systems, whose key repeat is the client's own.
[[nodiscard]] std::vector<SDL_Keycode> answered_keys_held(SDL_Window* window);

}  // namespace kestrano
