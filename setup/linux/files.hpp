#pragma once
// File operations shared by the jobs and desktop integration. All of them run on the job's worker
// thread and use the operating system's file calls directly. Names that they give their own files
// carry the process id, so two installer processes never collide.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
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
// devices, ...) depth first, in the order the system lists each folder, each as `folder` joined
// with its path below it. Symbolic links are never followed: a `folder` that is one is not entered
// (nothing is appended), and every folder below is entered relative to the one above it, so one
// swapped for a link while the listing runs is not entered either. Folders are never listed.
// Unreadable folders and entries are skipped; a folder moved out of the tree meanwhile ends the
// listing. Uses no recursion and at most three descriptors, so deep trees cost neither stack nor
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
// failure. Every entry is removed relative to a descriptor of the folder that holds it, opened
// without following a link, so nothing outside the tree is touched whatever is swapped in while
// it runs. Keeps at most three descriptors open and uses no recursion, whatever the depth; a
// folder moved out of the tree while it is emptied stops the removal with
// "папку переместили, пока её удаляли". `on_file`, when set, is called on this thread after each
// entry that is not a folder has been handled (removed or failed), for progress.
Result<void, IoError> remove_folder_tree(const std::filesystem::path& path,
                                         const std::function<void()>& on_file = {});

// Changes the modification time of the icon theme folder by creating and deleting an empty
// ".kestrano-touch-<pid>" in it. Every failure is ignored.
void touch_icon_theme_dir(const std::filesystem::path& folder);

// The whole content of the regular file at `path` (symbolic links followed), at most `limit` bytes.
// Never blocks on what stands there: a FIFO or device is opened without waiting and refused.
// Errors: the system's (ENOENT, EACCES, ...); EISDIR for a folder; "не обычный файл" for anything
// else that is not a regular file; "файл длиннее <limit> байт" when it holds more than `limit`.
[[nodiscard]] Result<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                                           std::size_t limit);

}  // namespace kestrano
