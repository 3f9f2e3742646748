#pragma once
// Paths both jobs derive from the install folder.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano {

// The folder that holds `install_dir` and its work folders; none for an empty path or the root.
// A bare name lies in the working folder.
inline std::optional<std::filesystem::path> install_parent(const std::filesystem::path& install_dir) {
  std::filesystem::path folder = install_dir;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "a/b/"
  if (!folder.has_relative_path()) return std::nullopt;
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

// The work folder of this process of one kind (".kestrano.setup-", ".kestrano.old-",
// ".kestrano.remove-") beside the install folder.
inline std::filesystem::path work_folder(const std::filesystem::path& parent, std::string_view kind) {
  return parent / (std::string(kind) + std::to_string(getpid()));
}

inline constexpr std::string_view no_install_folder_text = "нет папки установки";

}  // namespace kestrano
