/*
 * Gives each object its matching destroy call through std::unique_ptr. The calls dereference the
 * library table, so it must be loaded before an owner holds anything.
 */
#pragma once
// Owners of the libwayland-client objects the presenter makes on SDL's connection; their calls go
// through wayland_library().
#include <memory>

#include "setup/ui/linux_window/wayland_calls.hpp"

namespace kestrano {

// A queue must outlive the proxies attached to it, so declare its owner before theirs.
struct WlEventQueueDeleter {
  void operator()(wl_event_queue* queue) const { wl_event_queue_destroy(queue); }
};
// Frees only the wrapper; the connection behind it stays open.
struct WlDisplayWrapperDeleter {
  void operator()(wl_display* wrapper) const { wl_proxy_wrapper_destroy(wrapper); }
};
struct WlRegistryDeleter {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct WlShmDeleter {
  void operator()(wl_shm* shm) const { wl_shm_destroy(shm); }
};
// Buffers made from a pool stay valid after it is destroyed, so ShmBuffer::create can drop its
// pool on return.
struct WlShmPoolDeleter {
  void operator()(wl_shm_pool* pool) const { wl_shm_pool_destroy(pool); }
};
struct WlBufferDeleter {
  void operator()(wl_buffer* buffer) const { wl_buffer_destroy(buffer); }
};

using WlEventQueuePtr = std::unique_ptr<wl_event_queue, WlEventQueueDeleter>;
using WlDisplayWrapperPtr = std::unique_ptr<wl_display, WlDisplayWrapperDeleter>;
using WlRegistryPtr = std::unique_ptr<wl_registry, WlRegistryDeleter>;
using WlShmPtr = std::unique_ptr<wl_shm, WlShmDeleter>;
using WlShmPoolPtr = std::unique_ptr<wl_shm_pool, WlShmPoolDeleter>;
using WlBufferPtr = std::unique_ptr<wl_buffer, WlBufferDeleter>;

}  // namespace kestrano
