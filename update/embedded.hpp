#pragma once
// Data linked into the binary by kestrano_embed() in CMake.
#include <cstddef>
#include <string_view>

// Declares `std::string_view name()` over the bytes embedded under `symbol`.
#define KESTRANO_EMBEDDED(name, symbol)                                               \
  extern "C" const char symbol[];                                                     \
  extern "C" const char symbol##_end[];                                               \
  inline std::string_view name() {                                                    \
    return std::string_view(symbol, static_cast<std::size_t>(symbol##_end - symbol)); \
  }
