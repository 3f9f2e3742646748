/*
 * Opens libwayland-client at run time and resolves the listed functions and six interface
 * descriptions by name. load() does the work and wayland_library() keeps its result, success or
 * failure, for the rest of the process.
 */
#include "setup/ui/linux_window/wayland_library.hpp"

#include <optional>
#include <utility>

// The copies named in wayland_interfaces.h. The protocol code declares them const; they are
// written here once, before wayland_library() first returns a table, and never again.
extern "C" {
wl_interface kestrano_wl_buffer_interface{};
wl_interface kestrano_wl_registry_interface{};
wl_interface kestrano_wl_seat_interface{};
wl_interface kestrano_wl_shm_interface{};
wl_interface kestrano_wl_shm_pool_interface{};
wl_interface kestrano_wl_surface_interface{};
}

namespace kestrano {
namespace {

std::optional<WaylandLibrary> load() {
  std::optional<RuntimeLibrary> library = RuntimeLibrary::open("libwayland-client.so.0");
  if (!library) return std::nullopt;
  WaylandLibrary table{.library = std::move(*library)};
  bool whole = true;
// The lookup stands left of &&, so it still runs after an earlier miss, and one miss is enough to
// keep whole false.
#define KESTRANO_WAYLAND_FIND(name) whole = table.library.find(#name, table.name) && whole;
  KESTRANO_WAYLAND_FUNCTIONS(KESTRANO_WAYLAND_FIND)
#undef KESTRANO_WAYLAND_FIND
  struct Copy {
    const char* name;
    wl_interface* copy;
    const wl_interface* found = nullptr;
  };
  Copy copies[] = {
      {"wl_buffer_interface", &kestrano_wl_buffer_interface},
      {"wl_registry_interface", &kestrano_wl_registry_interface},
      {"wl_seat_interface", &kestrano_wl_seat_interface},
      {"wl_shm_interface", &kestrano_wl_shm_interface},
      {"wl_shm_pool_interface", &kestrano_wl_shm_pool_interface},
      {"wl_surface_interface", &kestrano_wl_surface_interface},
  };
  for (Copy& copy : copies) whole = table.library.find(copy.name, copy.found) && whole;
  if (!whole) return std::nullopt;
  // Done only once every lookup has succeeded, so a failed load leaves the copies zeroed. The copy
  // is shallow: the name, methods and events pointers still lead into the loaded library.
  for (const Copy& copy : copies) *copy.copy = *copy.found;
  return table;
}

}  // namespace

const WaylandLibrary* wayland_library() {
  static const std::optional<WaylandLibrary> table = load();
  return table ? &*table : nullptr;
}

}  // namespace kestrano
