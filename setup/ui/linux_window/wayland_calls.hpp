#pragma once
// The Wayland protocol headers with every libwayland-client call routed through wayland_library():
// the library's functions are declared first, as they are, and then each name used as a call
// becomes a call through the table. A call of a function the table lacks fails to link, since
// nothing links the library itself.
#include "setup/ui/linux_window/wayland_interfaces.h"
#include "setup/ui/linux_window/wayland_library.hpp"

// Inside a macro's own expansion its name stays as it is, so `name` here is the table's member.
#define KESTRANO_WAYLAND_CALL(name, ...) ((*::kestrano::wayland_library()).name(__VA_ARGS__))
#define wl_display_create_queue(...) KESTRANO_WAYLAND_CALL(wl_display_create_queue, __VA_ARGS__)
#define wl_display_flush(...) KESTRANO_WAYLAND_CALL(wl_display_flush, __VA_ARGS__)
#define wl_display_roundtrip_queue(...) KESTRANO_WAYLAND_CALL(wl_display_roundtrip_queue, __VA_ARGS__)
#define wl_event_queue_destroy(...) KESTRANO_WAYLAND_CALL(wl_event_queue_destroy, __VA_ARGS__)
#define wl_proxy_add_listener(...) KESTRANO_WAYLAND_CALL(wl_proxy_add_listener, __VA_ARGS__)
#define wl_proxy_create_wrapper(...) KESTRANO_WAYLAND_CALL(wl_proxy_create_wrapper, __VA_ARGS__)
#define wl_proxy_destroy(...) KESTRANO_WAYLAND_CALL(wl_proxy_destroy, __VA_ARGS__)
#define wl_proxy_get_version(...) KESTRANO_WAYLAND_CALL(wl_proxy_get_version, __VA_ARGS__)
#define wl_proxy_marshal_flags(...) KESTRANO_WAYLAND_CALL(wl_proxy_marshal_flags, __VA_ARGS__)
#define wl_proxy_set_queue(...) KESTRANO_WAYLAND_CALL(wl_proxy_set_queue, __VA_ARGS__)
#define wl_proxy_wrapper_destroy(...) KESTRANO_WAYLAND_CALL(wl_proxy_wrapper_destroy, __VA_ARGS__)

#include <wayland-client-protocol.h>

#include "xdg-activation-v1-client.h"
