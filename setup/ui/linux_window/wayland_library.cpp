#include "setup/ui/linux_window/wayland_library.hpp"

#include <optional>
#include <utility>

// The copies named in wayland_interfaces.h. The protocol code declares them const; they are
// written here once, before wayland_library() first returns a table, and never again.
extern "C" {
wl_interface kestrano_wl_registry_interface{};
wl_interface kestrano_wl_seat_interface{};
wl_interface kestrano_wl_surface_interface{};
}

namespace kestrano {
namespace {

std::optional<WaylandLibrary> load() {
  std::optional<RuntimeLibrary> library = RuntimeLibrary::open("libwayland-client.so.0");
  if (!library) return std::nullopt;
  WaylandLibrary table{.library = std::move(*library)};
  bool whole = true;
#define KESTRANO_WAYLAND_FIND(name) whole = table.library.find(#name, table.name) && whole;
  KESTRANO_WAYLAND_FUNCTIONS(KESTRANO_WAYLAND_FIND)
#undef KESTRANO_WAYLAND_FIND
  const wl_interface* registry = nullptr;
  const wl_interface* seat = nullptr;
  const wl_interface* surface = nullptr;
  whole = table.library.find("wl_registry_interface", registry) && whole;
  whole = table.library.find("wl_seat_interface", seat) && whole;
  whole = table.library.find("wl_surface_interface", surface) && whole;
  if (!whole) return std::nullopt;
  kestrano_wl_registry_interface = *registry;
  kestrano_wl_seat_interface = *seat;
  kestrano_wl_surface_interface = *surface;
  return table;
}

}  // namespace

const WaylandLibrary* wayland_library() {
  static const std::optional<WaylandLibrary> table = load();
  return table ? &*table : nullptr;
}

}  // namespace kestrano
