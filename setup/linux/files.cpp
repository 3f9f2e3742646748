#include "setup/linux/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "setup/linux/unique_dir.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

// Where the file name of `path` starts and how long it is: the last component that is neither
// empty nor ".". Nothing when there is none or it is "..".
std::optional<std::pair<std::size_t, std::size_t>> file_name_of(const std::string& path) {
  std::optional<std::pair<std::size_t, std::size_t>> last;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string_view piece(path.data() + at, end - at);
    if (!piece.empty() && piece != ".") last = std::pair(at, end - at);
    at = end + 1;
  }
  if (last && std::string_view(path.data() + last->first, last->second) == "..") return {};
  return last;
}

bool is_folder_entry(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status;
  if (::fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode);
}

struct Entry {
  std::string name;
  bool folder;
};

// The entries of `folder` without "." and "..", or nothing when it cannot be opened. A read error
// ends the list early.
std::optional<std::vector<Entry>> read_entries(const std::filesystem::path& folder) {
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return {};
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), is_folder_entry(::dirfd(dir.get()), *entry)});
  }
  return entries;
}

// What tells one folder from another: the folder reached through ".." is checked against the one
// that was entered.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

Result<FolderId, IoError> folder_id(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return unexpected(IoError::last_os_error());
  return FolderId{status.st_dev, status.st_ino};
}

// The entries of the folder open as `fd` without "." and ".."; `fd` stays open. A read error ends
// the list early.
Result<std::vector<Entry>, IoError> read_entries_at(int fd) {
  UniqueFd listing(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return unexpected(IoError::last_os_error());
  UniqueDir dir(::fdopendir(listing.get()));
  if (!dir) return unexpected(IoError::last_os_error());
  (void)listing.release();
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), is_folder_entry(fd, *entry)});
  }
  return entries;
}

// Empties the folder open as `fd` (taking ownership) and collects the first error. Only the folder
// being worked on is open (and for a moment one more), however deep the tree: the listings of the
// folders above it wait in memory, and the way back up is "..", checked to be the folder that was
// entered. An entry that is already gone is no error.
void empty_folder(UniqueFd fd, std::optional<IoError>& first_error) {
  auto note = [&first_error](IoError error) {
    if (!first_error) first_error = std::move(error);
  };
  struct Level {
    FolderId id;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  auto enter = [&](int folder) {
    auto id = folder_id(folder);
    if (!id) {
      note(std::move(id.error()));
      return false;
    }
    auto entries = read_entries_at(folder);
    if (!entries) {
      note(std::move(entries.error()));
      return false;
    }
    stack.push_back({*id, std::move(*entries)});
    return true;
  };
  if (!enter(fd.get())) return;
  for (;;) {
    Level& level = stack.back();
    if (level.next < level.entries.size()) {
      const Entry& entry = level.entries[level.next++];
      if (!entry.folder) {
        if (::unlinkat(fd.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT)
          note(IoError::last_os_error());
        continue;
      }
      UniqueFd child(::openat(fd.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // `level` and `entry` dangle once a level is entered.
      if (child && enter(child.get())) {
        fd = std::move(child);
        continue;
      }
      if (::unlinkat(fd.get(), entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        note(IoError::last_os_error());
      continue;
    }
    stack.pop_back();
    if (stack.empty()) return;
    UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
      note(IoError::last_os_error());
      return;
    }
    // A folder moved away while it was emptied has another parent now; nothing above it is touched.
    const auto parent_id = folder_id(parent.get());
    if (!parent_id) {
      note(parent_id.error());
      return;
    }
    if (*parent_id != stack.back().id) {
      note(IoError::custom("папку переместили, пока её удаляли"));
      return;
    }
    fd = std::move(parent);
    const Level& above = stack.back();
    if (::unlinkat(fd.get(), above.entries[above.next - 1].name.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT)
      note(IoError::last_os_error());
  }
}

}  // namespace

Result<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                        mode_t mode) {
  const std::string& path = target.native();
  const auto name = file_name_of(path);
  if (!name) return unexpected(IoError::custom("у файла нет имени"));
  const std::string temporary = path.substr(0, name->first) + "." + path.substr(name->first, name->second) +
                                ".tmp-" + std::to_string(::getpid());

  // A temporary of the same name can only be a leftover of an earlier run that had our pid.
  ::unlink(temporary.c_str());

  auto fail = [&](IoError error) -> Result<void, IoError> {
    ::unlink(temporary.c_str());
    return unexpected(std::move(error));
  };

  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return fail(IoError::last_os_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    if (n == 0) return fail(IoError::custom("файл записан не полностью"));
    written += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) return fail(IoError::last_os_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

void list_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  struct Level {
    std::filesystem::path path;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  if (auto entries = read_entries(folder)) stack.push_back({folder, std::move(*entries)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    std::filesystem::path path = level.path / entry.name;
    if (!entry.folder) {
      files.push_back(std::move(path));
      continue;
    }
    // `level` may dangle once the stack grows.
    if (auto entries = read_entries(path)) stack.push_back({std::move(path), std::move(*entries)});
  }
}

Result<void, IoError> remove_folder_tree(const std::filesystem::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return unexpected(IoError::last_os_error());
  if (S_ISLNK(status.st_mode)) {
    if (::unlink(path.c_str()) != 0) return unexpected(IoError::last_os_error());
    return {};
  }
  if (!S_ISDIR(status.st_mode)) return unexpected(IoError::os(ENOTDIR));
  // O_NOFOLLOW: a folder swapped for a link after the lstat is not entered.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return unexpected(IoError::last_os_error());
  std::optional<IoError> first_error;
  empty_folder(std::move(fd), first_error);
  if (::rmdir(path.c_str()) != 0 && !first_error) first_error = IoError::last_os_error();
  if (first_error) return unexpected(std::move(*first_error));
  return {};
}

void remove_leftovers(const std::filesystem::path& folder, PreviousFolder previous) {
  static constexpr std::string_view kinds[] = {".kestrano.setup-", ".kestrano.old-", ".kestrano.remove-",
                                               ".kestrano.previous"};
  const std::size_t kind_count = previous == PreviousFolder::remove ? 4 : 3;
  auto entries = read_entries(folder);
  if (!entries) return;
  for (const Entry& entry : *entries) {
    // The prefixes are ASCII, so comparing bytes gives the same answer as comparing the name's
    // lossy UTF-8 form.
    for (std::size_t k = 0; k < kind_count; ++k) {
      if (std::string_view(entry.name).starts_with(kinds[k])) {
        (void)remove_folder_tree(folder / entry.name);
        break;
      }
    }
  }
}

void touch_icon_theme_dir(const std::filesystem::path& folder) {
  const std::filesystem::path touch = folder / (".kestrano-touch-" + std::to_string(::getpid()));
  UniqueFd fd(::open(touch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return;
  fd.reset();
  ::unlink(touch.c_str());
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return unexpected(IoError::last_os_error());
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace kestrano
