/*
 * Resolves the header's list of Xlib functions by name into one table, built once and shared by
 * all callers.
 */
#include "setup/ui/linux_window/x11_library.hpp"

#include <optional>
#include <utility>

namespace kestrano {
namespace {

std::optional<X11Library> load() {
  std::optional<RuntimeLibrary> library = RuntimeLibrary::open("libX11.so.6");
  if (!library) return std::nullopt;
  X11Library table{.library = std::move(*library)};
  bool whole = true;
#define KESTRANO_X11_FIND(name) whole = table.library.find(#name, table.name) && whole;
  KESTRANO_X11_FUNCTIONS(KESTRANO_X11_FIND)
#undef KESTRANO_X11_FIND
  if (!whole) return std::nullopt;
  // The library handle travels in the table beside the pointers, which are valid only while libX11
  // stays loaded.
  return table;
}

}  // namespace

const X11Library* x11_library() {
  static const std::optional<X11Library> table = load();
  return table ? &*table : nullptr;
}

}  // namespace kestrano
