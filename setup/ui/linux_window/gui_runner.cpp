#include "setup/ui/linux_window/gui_runner.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "setup/linux/instance_lock.hpp"
#include "setup/linux/launch.hpp"
#include "setup/ui/linux_window/event_handler.hpp"
#include "setup/ui/linux_window/event_loop.hpp"

namespace kestrano {

std::int32_t run_gui(App app) {
  if (take_instance_lock(instance_lock_path()) == LockOutcome::HeldElsewhere) {
    std::fputs("kestrano-setup: установщик уже открыт\n", stderr);
    return 0;
  }

  Result<std::unique_ptr<EventLoop>, std::string> created = EventLoop::create();
  if (!created) {
    std::fprintf(stderr, "kestrano-setup: окно не открыть — нет ни Wayland, ни X11: %s\n",
                 created.error().c_str());
    return 1;
  }
  std::unique_ptr<EventLoop> loop = std::move(*created);
  // Set before the loop runs and before any worker exists; a handle set earlier stays.
  (void)ui_waker().set(loop->waker());

  app.next_wake.reset();
  app.close_deadline.reset();
  app.pointer = PointerPosition{};
  app.pointer_cursor = false;
  app.exit_code = 0;

  WindowState window;
  Result<void, std::string> ran =
      loop->run([&](const LoopEvent& event) { handle_event(app, window, event, *loop); });

  // The window and its surface belong to the library and go before it; the loop then closes the
  // display connection.
  window.slots.surface.reset();
  window.slots.window.reset();
  loop.reset();
  launch_installed_app(std::nullopt);

  if (!ran) {
    std::fprintf(stderr, "kestrano-setup: %s\n", ran.error().c_str());
    return 1;
  }
  return app.exit_code;
}

}  // namespace kestrano
