#pragma once
// libwayland-client, opened at run time: the calls of our own layer over SDL's Wayland connection
// (xdg_activation_v1). SDL opens its own copy of the library for the connection itself.
//
// Code that speaks the protocol includes wayland_calls.hpp, which sends every libwayland-client
// call of the protocol headers' inline requests through this table; it may only run once
// wayland_library() has given a table.
#include <wayland-client-core.h>

#include "setup/ui/linux_window/runtime_library.hpp"

namespace kestrano {

#define KESTRANO_WAYLAND_FUNCTIONS(X) \
  X(wl_display_create_queue)          \
  X(wl_display_flush)                 \
  X(wl_display_roundtrip_queue)       \
  X(wl_event_queue_destroy)           \
  X(wl_proxy_add_listener)            \
  X(wl_proxy_create_wrapper)          \
  X(wl_proxy_destroy)                 \
  X(wl_proxy_get_version)             \
  X(wl_proxy_marshal_flags)           \
  X(wl_proxy_set_queue)               \
  X(wl_proxy_wrapper_destroy)

struct WaylandLibrary {
#define KESTRANO_WAYLAND_SLOT(name) decltype(&::name) name = nullptr;
  KESTRANO_WAYLAND_FUNCTIONS(KESTRANO_WAYLAND_SLOT)
#undef KESTRANO_WAYLAND_SLOT
  RuntimeLibrary library;
};

// The table, filled on the first call (from any thread) together with the interface copies of
// wayland_interfaces.h; null when libwayland-client.so.0 cannot be opened or lacks any function
// or interface, and then on every later call too.
[[nodiscard]] const WaylandLibrary* wayland_library();

}  // namespace kestrano
