#include "setup/ui/app/input.hpp"

#include <chrono>

#include "setup/linux/instances.hpp"
#include "setup/linux/launch.hpp"
#include "setup/ui/app/app.hpp"

namespace kestrano {
namespace {

using std::chrono::milliseconds;

constexpr float kHoverScale = 1.045f;
constexpr float kPressScale = 0.96f;
constexpr float kRestScale = 1.0f;

// Button tweens are looked up by screen and index, so the first buttons of two screens do not
// share one.
std::uint8_t screen_key(const App& app) { return static_cast<std::uint8_t>(app.screen); }

Tween& highlight_of(App& app, std::uint64_t index, Instant now) {
  return tween_for(app.highlight_tweens, screen_key(app), index, 0.0f, now);
}

Tween& scale_of(App& app, std::uint64_t index, Instant now) {
  return tween_for(app.scale_tweens, screen_key(app), index, kRestScale, now);
}

// The hover tween of a target that is not a button.
Tween& hover_tween_of(App& app, HitKind kind) {
  switch (kind) {
    case HitKind::minimise:
      return app.minimise_hover;
    case HitKind::close:
      return app.close_hover;
    // Reached for the option row; leave and enter handle buttons before they call this.
    default:
      return app.option_hover;
  }
}

void leave(App& app, const HitTarget& target, Instant now) {
  if (target.kind == HitKind::button) {
    tween_to(highlight_of(app, target.index, now), 0.0f, now, milliseconds(250), EASE);
    tween_to(scale_of(app, target.index, now), kRestScale, now, milliseconds(350), EASE_BACK);
  } else {
    tween_to(hover_tween_of(app, target.kind), 0.0f, now, milliseconds(300), EASE_OUT_CUBIC);
  }
}

void enter(App& app, const HitTarget& target, Instant now) {
  if (target.kind == HitKind::button) {
    tween_to(highlight_of(app, target.index, now), 1.0f, now, milliseconds(250), EASE);
    tween_to(scale_of(app, target.index, now), kHoverScale, now, milliseconds(350), EASE_BACK);
  } else {
    tween_to(hover_tween_of(app, target.kind), 1.0f, now, milliseconds(160), EASE_OUT_CUBIC);
  }
}

// Asks whether Kestrano runs from the program folder before a job that would replace or delete it.
void start_unless_running(App& app, SetupMode job, Instant now) {
  if (!find_running_instances(app.layout.install_dir).empty()) {
    show_screen(app, Screen::app_running, now);
    return;
  }
  start_job(app, job, RunningApp::leave, now);
}

}  // namespace

std::optional<HitTarget> hit_test(const App& app, float x, float y) {
  if (y < kTitleBarHeight) {
    // The close button lies to the right of minimise, so it must be tested first; the other order
    // would report it as minimise.
    if (x >= kCloseLeft) return HitTarget::close();
    if (x >= kMinimiseLeft) return HitTarget::minimise();
    return std::nullopt;
  }
  const ScreenModel model = screen_model(app, app.screen);
  const ScreenLayout layout = layout_screen(app, model);
  for (std::size_t i = 0; i < layout.button_rects.size() && i < model.buttons.size(); ++i) {
    // Disabled buttons are no targets, so they get neither hover nor press.
    if (model.buttons[i].enabled && layout.button_rects[i].contains(x, y)) return HitTarget::button(i);
  }
  if (layout.option_row && layout.option_row->rect.contains(x, y)) return HitTarget::option_row();
  return std::nullopt;
}

void set_hover(App& app, std::optional<HitTarget> target, Instant now) {
  // Pointer moves within one target end here; without this check each of them would restart the
  // tweens.
  if (app.hover == target) return;
  if (app.hover) leave(app, *app.hover, now);
  if (target) enter(app, *target, now);
  app.hover = target;
}

void on_press(App& app, float x, float y, Instant now) {
  app.pressed = hit_test(app, x, y);
  if (app.pressed && app.pressed->kind == HitKind::button) {
    tween_to(scale_of(app, app.pressed->index, now), kPressScale, now, milliseconds(120), EASE);
  }
}

WindowCommands on_release(App& app, float x, float y, Instant now) {
  const std::optional<HitTarget> hit = hit_test(app, x, y);
  const std::optional<HitTarget> pressed = app.pressed;
  // Cleared before any return or action, so a press is used at most once.
  app.pressed.reset();
  if (!pressed) return {};
  if (pressed->kind == HitKind::button) {
    // The button springs back even when the click is cancelled: to 1.045 if the pointer is still
    // over it, to 1 if not.
    const float target = hit == pressed ? kHoverScale : kRestScale;
    tween_to(scale_of(app, pressed->index, now), target, now, milliseconds(350), EASE_BACK);
  }
  if (hit != pressed) return {};
  switch (pressed->kind) {
    case HitKind::option_row:
      toggle_option(app, now);
      return {};
    case HitKind::minimise:
      return {WindowCommand::minimise};
    case HitKind::close:
      return request_close(app);
    case HitKind::button: {
      const ScreenModel model = screen_model(app, app.screen);
      // The model is computed afresh, so the stored index is checked before it is used.
      if (pressed->index >= model.buttons.size()) return {};
      return perform_action(app, model.buttons[pressed->index].action, now);
    }
  }
  return {};
}

WindowCommands on_key(App& app, std::uint32_t code, Instant now) {
  switch (code) {
    case kKeyEnter: {
      const ScreenModel model = screen_model(app, app.screen);
      // Searches from the end, so the last enabled primary button wins when there are several.
      for (auto it = model.buttons.rbegin(); it != model.buttons.rend(); ++it) {
        if (it->primary && it->enabled) return perform_action(app, it->action, now);
      }
      return {};
    }
    case kKeyEscape:
      return request_close(app);
    case kKeySpace:
      if (screen_model(app, app.screen).option_row) toggle_option(app, now);
      return {};
    default:
      return {};
  }
}

void toggle_option(App& app, Instant now) {
  const ScreenModel model = screen_model(app, app.screen);
  if (!model.option_row) return;
  // Any index other than 0 maps to 1, which keeps both two-element arrays in range.
  const std::size_t i = model.option_row->index == 0 ? 0 : 1;
  app.options[i] = !app.options[i];
  tween_to(app.switch_tweens[i], app.options[i] ? 1.0f : 0.0f, now, milliseconds(320), EASE_BACK);
}

WindowCommands perform_action(App& app, Action action, Instant now) {
  switch (action) {
    case Action::install:
    case Action::retry:
      start_unless_running(app, SetupMode::Install, now);
      return {};
    case Action::close_app_and_install:
      start_job(app, SetupMode::Install, RunningApp::close_first, now);
      return {};
    case Action::uninstall:
      start_unless_running(app, SetupMode::Uninstall, now);
      return {};
    case Action::close_app_and_uninstall:
      start_job(app, SetupMode::Uninstall, RunningApp::close_first, now);
      return {};
    case Action::cancel:
      return request_close(app);
    case Action::finish:
      if (app.mode == SetupMode::Install && app.options[1] && !app.layout.sandbox) {
        pending_launch().set(app.layout.install_dir / "kestrano");
      }
      return {WindowCommand::close};
    case Action::close:
      return {WindowCommand::close};
  }
  return {};
}

// Without a job the window may close at once. With one, no command is returned: the wish is noted
// in close_requested and the window stays.
WindowCommands request_close(App& app) {
  if (!app.job) return {WindowCommand::close};
  // Relies on the numeric order of JobPhase: an install can be cancelled only in phases before
  // Closing. Later phases and uninstalls run on.
  if (app.mode == SetupMode::Install && app.job->cancel && app.job->progress &&
      app.job->progress->phase.load(std::memory_order_relaxed) <
          static_cast<std::uint8_t>(JobPhase::Closing)) {
    app.job->cancel->cancel();
  }
  app.close_requested = true;
  return {};
}

}  // namespace kestrano
