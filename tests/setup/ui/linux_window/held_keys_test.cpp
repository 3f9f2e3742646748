/*
 * Checks, on key events built by hand, that a key already down when the window gains focus is
 * reported as held until its release, so that a press begun elsewhere is not taken for a new one.
 */
#include "setup/ui/linux_window/held_keys.hpp"

#include <gtest/gtest.h>

namespace kestrano {
namespace {

SDL_Event key_event(Uint32 type, SDL_Keycode key) {
  SDL_Event event{};
  event.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  return event;
}

TEST(HeldKeys, AKeyHeldAtFocusCountsAsRepeatUntilReleased) {
  HeldKeys keys;
  EXPECT_FALSE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_ESCAPE))) << "nothing held yet";
  keys.focus_gained({SDLK_ESCAPE});
  EXPECT_TRUE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_ESCAPE)));
  // Asking doesn't use the mark up: every further press event of the held key gives the same
  // answer.
  EXPECT_TRUE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_ESCAPE)));
  EXPECT_FALSE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_SPACE))) << "another key";
  // The release itself is not reported as held, and it removes the key, so the next press counts
  // as new.
  EXPECT_FALSE(keys.held_since_focus(key_event(SDL_KEYUP, SDLK_ESCAPE)));
  EXPECT_FALSE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_ESCAPE))) << "pressed anew";

  keys.focus_gained({SDLK_RETURN, SDLK_SPACE});
  // Each focus gain replaces the set of held keys instead of adding to it, so an empty list
  // forgets Return and Space.
  keys.focus_gained({});
  EXPECT_FALSE(keys.held_since_focus(key_event(SDL_KEYDOWN, SDLK_RETURN))) << "a later focus without it";
}

}  // namespace
}  // namespace kestrano
