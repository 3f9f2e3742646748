#pragma once
// The one handler of the event loop: it makes the window on the first resume, turns window input
// into the interface's actions, ends a finished job, draws frames when asked, decides before
// every wait whether the next frame is due in 15 ms or the loop may sleep, and finishes a close
// that waits for its activation token.
//
// Thread: main thread only. It blocks only to join a worker that has already sent its wake-up.
#include "setup/ui/app/app.hpp"
#include "setup/ui/app/layers.hpp"
#include "setup/ui/linux_window/event_loop.hpp"
#include "setup/ui/linux_window/loop_events.hpp"
#include "setup/ui/linux_window/window.hpp"

namespace kestrano {

// What the window keeps beside the App: the SDL window and its surface, and the cached drawing
// layers of the frames.
struct WindowState {
  WindowSlots slots;
  BackgroundLayers layers;
  ButtonFaceCache faces;
};

void handle_event(App& app, WindowState& window, const LoopEvent& event, EventLoop& loop);

// Draws and presents one frame; nothing without a window, a surface or a window of zero size.
void redraw(App& app, WindowState& window, Instant now);

}  // namespace kestrano
