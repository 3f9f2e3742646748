#pragma once
// Tests of code that must never wait on a FIFO someone put in place of a file: a fault makes such
// a test fail instead of hang.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "update/unique_fd.hpp"

namespace kestrano::test {

// Runs `body` on another thread and returns what it returns. Should it still run after `patience`,
// it is taken to wait on the FIFO `fifo`: the test fails, and the FIFO is opened for reading and
// writing and closed again (which lets a waiting reader or writer go on) until the body ends.
template <typename Body>
auto without_hanging_on(const std::filesystem::path& fifo, Body body,
                        std::chrono::milliseconds patience = std::chrono::minutes(1)) -> decltype(body()) {
  auto running = std::async(std::launch::async, std::move(body));
  if (running.wait_for(patience) == std::future_status::timeout) {
    ADD_FAILURE() << "still waiting after " << patience.count() << " ms, on the FIFO " << fifo;
    do {
      const UniqueFd both_ends(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    } while (running.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
  }
  return running.get();
}

}  // namespace kestrano::test
