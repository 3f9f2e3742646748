#pragma once
// The layout of a sandboxed run below a test's own folder, as KESTRANO_SETUP_SANDBOX makes it.
#include <filesystem>

#include "setup/linux/layout.hpp"

namespace test {

inline kestrano::InstallLayout sandbox_layout(const std::filesystem::path& root) {
  return {root / "opt/kestrano",
          root / "cache/Kestrano/Setup",
          root / "share/applications",
          root / "share/icons/hicolor",
          root / "Desktop",
          true};
}

}  // namespace test
