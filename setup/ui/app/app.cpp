/*
 * Builds the starting App from the parts handed in, moving the fonts and the layout into it and
 * giving its tweens one common start.
 */
#include "setup/ui/app/app.hpp"

#include <utility>

#include "setup/ui/app/texts.hpp"

namespace kestrano {

App make_app(SetupMode mode, TextContext text, InstallLayout layout, Palette palette, bool reduce_motion,
             Instant now) {
  App app;
  app.text = std::move(text);
  app.layout = std::move(layout);
  app.error_title = std::string(tr("error.install_title"));
  app.canvas = Canvas::make(1, 1, 1.0f);
  app.screen_tween = tween_at_rest(1.0f, now);
  // Both switches rest at 1 because `options` starts as true, true; a change of those defaults
  // must be matched here.
  app.switch_tweens = {tween_at_rest(1.0f, now), tween_at_rest(1.0f, now)};
  app.minimise_hover = tween_at_rest(0.0f, now);
  app.close_hover = tween_at_rest(0.0f, now);
  app.option_hover = tween_at_rest(0.0f, now);
  app.started_at = now;
  app.last_frame = now;
  app.palette = palette;
  app.reduce_motion = reduce_motion;
  app.mode = mode;
  app.screen = mode == SetupMode::Uninstall ? Screen::uninstall_confirm : Screen::welcome;
  return app;
}

}  // namespace kestrano
