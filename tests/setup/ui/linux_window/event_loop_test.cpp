/*
 * Checks the event loop at three levels: the mapping of SDL key codes, the translation of single
 * SDL events, and whole runs against a private X server. In the runs, the callback passed to run()
 * both records the events and steers the loop, by asking for redraws, setting a wait or calling
 * exit(). run() returns only after an exit, so each callback must reach one. The last test needs
 * no server: it checks that creating a loop without a display gives an error text.
 */
#include "setup/ui/linux_window/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env_guard.hpp"
#include "tests/support/xvfb.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;

// A short name for each event, to compare the order in which the loop reports them.
struct Namer {
  std::string operator()(const PassStarted& e) const {
    switch (e.cause) {
      case StartCause::Init:
        return "start:init";
      case StartCause::DeadlineReached:
        return "start:deadline";
      case StartCause::Other:
        return "start:other";
    }
    // Reached only by a value outside the enumeration; without it the function could end without
    // returning.
    return "start:?";
  }
  std::string operator()(const Resumed&) const { return "resumed"; }
  std::string operator()(const WakeUp&) const { return "wake"; }
  std::string operator()(const AboutToWait&) const { return "about-to-wait"; }
  std::string operator()(const LoopExiting&) const { return "exiting"; }
  std::string operator()(const ActivationTokenArrived& e) const { return "token:" + e.token; }
  std::string operator()(const RedrawRequested&) const { return "redraw"; }
  // Overload resolution prefers the exact, non-template functions above, so this one takes just
  // the remaining events, such as keys, buttons and pointer moves. An event type added later also
  // lands here until it gets a name of its own.
  template <typename Other>
  std::string operator()(const Other&) const {
    return "window-event";
  }
};

std::string name_of(const LoopEvent& event) { return std::visit(Namer{}, event); }

// Return and keypad Enter share the code 13, so the handler need not tell them apart. Keypad Space
// is not treated as Space and gives no code.
TEST(KeyCodes, LogicalKeysTheWindowAnswers) {
  EXPECT_EQ(key_code(SDLK_RETURN), 13u);
  EXPECT_EQ(key_code(SDLK_KP_ENTER), 13u);
  EXPECT_EQ(key_code(SDLK_ESCAPE), 27u);
  EXPECT_EQ(key_code(SDLK_SPACE), 32u);
  for (SDL_Keycode other : {SDLK_a, SDLK_TAB, SDLK_BACKSPACE, SDLK_KP_SPACE, SDLK_LSHIFT}) {
    EXPECT_EQ(key_code(other), std::nullopt) << other;
  }
}

TEST(TranslateEvent, KeysAndButtons) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.state = SDL_PRESSED;
  key.key.keysym.sym = SDLK_ESCAPE;
  key.key.keysym.scancode = SDL_SCANCODE_Q;  // the meaning counts, not the position
  auto translated = translate_event(key);
  ASSERT_TRUE(translated);
  const auto& input = std::get<KeyInput>(*translated);
  EXPECT_EQ(input.code, 27u);
  EXPECT_TRUE(input.pressed);
  EXPECT_FALSE(input.repeat);

  key.key.repeat = 1;
  EXPECT_TRUE(std::get<KeyInput>(*translate_event(key)).repeat);

  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONUP;
  button.button.state = SDL_RELEASED;
  button.button.button = SDL_BUTTON_RIGHT;
  const MouseButton right = std::get<MouseButton>(*translate_event(button));
  EXPECT_EQ(right.button, MouseButtonKind::Right);
  EXPECT_FALSE(right.pressed);

  // SDL puts this id on mouse events it makes up from touches. The same button event that was
  // translated above is now dropped.
  button.button.which = SDL_TOUCH_MOUSEID;
  EXPECT_FALSE(translate_event(button)) << "touch is not answered";

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_TRUE(std::holds_alternative<CloseRequested>(*translate_event(close)));
  // The type is still SDL_WINDOWEVENT; the inner event code decides whether anything is reported.
  close.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  EXPECT_FALSE(translate_event(close));
}

// display_ is declared before loop_, so the loop is destroyed while the X server is still there.
class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.running()) << "Xvfb did not start:\n" << display_.log_text();
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = std::move(*loop);
  }

  test::XvfbDisplay display_;
  std::unique_ptr<EventLoop> loop_;
};

// The first pass must report the posted token, then one redraw for the two requests, then the
// wait. That wait ends about 40 ms later with start:deadline, where the callback exits.
TEST_F(EventLoopTest, PassesInOrderAndTimedWaits) {
  std::vector<std::string> seen;
  Instant deadline{};
  Instant woke{};
  int waits = 0;
  auto result = loop_->run([&](const LoopEvent& event) {
    seen.push_back(name_of(event));
    if (std::holds_alternative<Resumed>(event)) {
      ASSERT_TRUE(post_activation_token(7, "abc"));
      loop_->request_redraw();
      loop_->request_redraw();
    }
    if (const auto* start = std::get_if<PassStarted>(&event);
        start && start->cause == StartCause::DeadlineReached) {
      woke = std::chrono::steady_clock::now();
      loop_->exit();
    }
    // The count rises only on AboutToWait, because && stops at the first false operand. The
    // deadline is thus set once, and later waits caused by display events leave it alone.
    if (std::holds_alternative<AboutToWait>(event) && ++waits == 1) {
      deadline = std::chrono::steady_clock::now() + 40ms;
      loop_->wait_until(deadline);
    }
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  // The display may send events of its own while the loop waits; they end a wait early without
  // moving the deadline.
  const std::vector<std::string> head = {"start:init", "resumed", "token:abc", "redraw", "about-to-wait"};
  const std::vector<std::string> tail = {"start:deadline", "exiting"};
  // Must be fatal: with fewer than seven events, the iterator arithmetic below would leave the
  // vector.
  ASSERT_GE(seen.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::string>(seen.end() - tail.size(), seen.end()), tail);
  for (auto it = seen.begin() + head.size(); it != seen.end() - tail.size(); ++it) {
    EXPECT_TRUE(*it == "start:other" || *it == "about-to-wait" || *it == "window-event") << *it;
  }
  EXPECT_GE(woke, deadline);
}

TEST_F(EventLoopTest, WakeUpsFromOtherThreadsEndAnUntimedWait) {
  const std::function<void()> wake = loop_->waker();
  std::thread worker;
  int wakes = 0;
  auto result = loop_->run([&](const LoopEvent& event) {
    // AboutToWait can come more than once. Assigning to a std::thread that is still joinable
    // terminates the program, so the worker is started on the first one only.
    if (std::holds_alternative<AboutToWait>(event) && !worker.joinable()) {
      // No deadline is set, so only an event can end this wait; here that is the worker's wake-up
      // 50 ms later.
      loop_->wait_for_event();
      worker = std::thread([wake] {
        std::this_thread::sleep_for(50ms);
        wake();
      });
    }
    if (std::holds_alternative<WakeUp>(event)) {
      ++wakes;
      loop_->exit();
    }
  });
  // Joined before the assertion, since a fatal failure returns at once and destroying a joinable
  // thread terminates the program.
  worker.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(wakes, 1);

  // Once the loop has gone, a late wake-up is refused without harm.
  loop_.reset();
  wake();
}

// After exit() the rest of the pass is dropped: neither the redraw just requested nor
// about-to-wait is reported, only the final exiting.
TEST_F(EventLoopTest, ExitDuringAPassEndsItAtOnce) {
  std::vector<std::string> seen;
  auto result = loop_->run([&](const LoopEvent& event) {
    seen.push_back(name_of(event));
    if (std::holds_alternative<Resumed>(event)) {
      loop_->request_redraw();
      loop_->exit();
    }
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"start:init", "resumed", "exiting"}));
}

TEST(EventLoopCreate, NoDisplayAtAll) {
  auto loop = [] {
    // The guard lives as long as the lambda, so the changed environment covers create() and not
    // the checks after it. SDL_VIDEODRIVER is unset too, as it could select a driver that needs no
    // display.
    test::EnvGuard env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("SDL_VIDEODRIVER");
    return EventLoop::create();
  }();
  ASSERT_FALSE(loop.has_value());
  EXPECT_FALSE(loop.error().empty());
}

}  // namespace
}  // namespace kestrano
