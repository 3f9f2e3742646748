#pragma once
// File operations shared by the jobs and desktop integration. All of them run on the job's worker
// thread and use the operating system's file calls directly. Names that they give their own files
// carry the process id, so two installer processes never collide.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/io_error.hpp"
#include "update/result.hpp"

namespace kestrano {

// Writes `bytes` to `target` so that readers see either the old file or the complete new one: a
// temporary ".<name>.tmp-<pid>" beside the target is created exclusively with `mode` (before the
// umask), written, closed and renamed over the target. A stale temporary of the same name is
// removed first. No fsync. Errors: the failing step's errno; "у файла нет имени" when the target
// has no file name (empty, "/", ending in ".."), in which case nothing is touched. After a failure
// the temporary is gone and the target unchanged.
[[nodiscard]] Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                                      std::string_view bytes, mode_t mode);

// Appends every non-folder entry below `folder` (files, symbolic links, also links to folders,
// devices, ...) depth first, in the order the system lists each folder. Folders are entered, never
// listed; symbolic links are never followed. Unreadable folders and entries are skipped. Uses no
// recursion and keeps no folder open while it descends, so deep trees cost neither stack nor
// descriptors.
void list_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

// Deletes every entry of `folder` whose name begins with ".kestrano.setup-", ".kestrano.old-" or
// ".kestrano.remove-" (whatever process id follows), and ".kestrano.previous" too when `previous`
// says so, each by remove_folder_tree. Best effort: every failure is ignored.
enum class PreviousFolder : std::uint8_t { keep, remove };
void remove_leftovers(const std::filesystem::path& folder, PreviousFolder previous);

// Deletes the folder tree at `path` without following symbolic links: a symbolic link there is
// removed itself; a folder is emptied (links inside are removed, never entered) and removed.
// Anything else at `path` (a plain file) is left alone and fails with ENOTDIR. The first failure
// is returned, but the removal goes on as far as it can; an entry that disappears meanwhile is no
// failure. Keeps at most three descriptors open and uses no recursion, whatever the depth; a
// folder moved out of the tree while it is emptied stops the removal with
// "папку переместили, пока её удаляли".
Result<void, IoError> remove_folder_tree(const std::filesystem::path& path);

// Changes the modification time of the icon theme folder by creating and deleting an empty
// ".kestrano-touch-<pid>" in it. Every failure is ignored.
void touch_icon_theme_dir(const std::filesystem::path& folder);

// The whole content of a file (symbolic links followed).
[[nodiscard]] Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace kestrano
