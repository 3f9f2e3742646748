#pragma once
// A stand-in for the installed app: a real script in a temporary folder that writes the two
// activation variables it was started with into a file, "none" for a missing one.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/setup/ui/linux_window/display_servers.hpp"

namespace kestrano::testing {

class LaunchProbe {
 public:
  LaunchProbe() {
    script_ = folder_.path() / "kestrano";
    output_ = folder_.path() / "seen";
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "echo \"${XDG_ACTIVATION_TOKEN-none} ${DESKTOP_STARTUP_ID-none}\" > '"
                           << output_.string() << ".tmp' && mv '" << output_.string() << ".tmp' '"
                           << output_.string() << "'\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& script() const { return script_; }

  // "<XDG_ACTIVATION_TOKEN> <DESKTOP_STARTUP_ID>" as the started script saw them; none when it did
  // not run within 10 s.
  std::optional<std::string> seen() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(output_)) {
        std::ifstream in(output_);
        std::string line;
        std::getline(in, line);
        return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  test::TempDir folder_;
  std::filesystem::path script_;
  std::filesystem::path output_;
};

}  // namespace kestrano::testing
