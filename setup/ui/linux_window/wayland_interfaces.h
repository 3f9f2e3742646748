/* The core protocol's interface descriptions that our protocol code refers to, under names of our
 * own: copies that wayland_library.cpp fills from libwayland-client once it is opened, so that the
 * generated code and the client header's inline requests hold no reference to the library's data.
 * Included before any Wayland header, in C and C++ alike. */
#ifndef KESTRANO_WAYLAND_INTERFACES_H
#define KESTRANO_WAYLAND_INTERFACES_H

#define wl_buffer_interface kestrano_wl_buffer_interface
#define wl_registry_interface kestrano_wl_registry_interface
#define wl_seat_interface kestrano_wl_seat_interface
#define wl_shm_interface kestrano_wl_shm_interface
#define wl_shm_pool_interface kestrano_wl_shm_pool_interface
#define wl_surface_interface kestrano_wl_surface_interface

#endif
