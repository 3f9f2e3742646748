#pragma once
// A shared library opened at run time, so that the program needs nothing of it to start: a missing
// library or function only makes that part of the program unavailable. Used by the display
// libraries' tables (x11_library.hpp, wayland_library.hpp), each filled once and checked whole.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <optional>

namespace kestrano {

class RuntimeLibrary {
 public:
  // The library by its versioned name ("libX11.so.6"); none when the loader cannot open it.
  [[nodiscard]] static std::optional<RuntimeLibrary> open(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    return RuntimeLibrary(handle);
  }

  // Stores the function or object `name` into `slot`, whose type the caller takes from the
  // library's own header; false (and a null slot) when the library lacks it.
  template <class Pointer>
  bool find(const char* name, Pointer& slot) const {
    void* address = ::dlsym(handle_.get(), name);
    static_assert(sizeof(Pointer) == sizeof(address));
    std::memcpy(&slot, &address, sizeof slot);
    return address != nullptr;
  }

 private:
  struct Close {
    void operator()(void* handle) const { ::dlclose(handle); }
  };
  explicit RuntimeLibrary(void* handle) : handle_(handle) {}
  std::unique_ptr<void, Close> handle_;
};

}  // namespace kestrano
