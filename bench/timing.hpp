#pragma once
// Timing for the drawing benchmarks.
#include <chrono>
#include <functional>

namespace kestrano::bench {

// Mean milliseconds per call over enough calls to fill about 0.3 s, after one untimed call.
inline double time_ms(const std::function<void()>& work) {
  using clock = std::chrono::steady_clock;
  work();
  int runs = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    work();
    ++runs;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(300));
  return std::chrono::duration<double, std::milli>(now - start).count() / runs;
}

}  // namespace kestrano::bench
