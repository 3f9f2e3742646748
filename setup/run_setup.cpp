/*
 * Gathers the theme, fonts, motion setting and install layout into one App and hands it to the
 * window, whose result is returned.
 */
#include <chrono>
#include <utility>

#include "setup/linux/commands.hpp"
#include "setup/linux/layout.hpp"
#include "setup/startup.hpp"
#include "setup/ui/linux_window/gui_runner.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {

std::int32_t run_setup(SetupMode mode) {
  const Theme theme = choose_theme(process_env, query_gsettings);
  // Read once, so the tweens and the intro clock share one start.
  const Instant now = std::chrono::steady_clock::now();
  TextContext text = load_embedded_fonts();
  const bool reduce_motion = reduce_motion_from(query_gsettings("enable-animations"));
  InstallLayout layout = build_install_layout();
  App app = make_app(mode, std::move(text), std::move(layout), make_palette(theme), reduce_motion, now);
  return run_gui(std::move(app));
}

}  // namespace kestrano
