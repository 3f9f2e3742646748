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
    // Offsets are kept rather than a copy, so the caller can split the path around the name.
    // "/opt/a/./" gives start 5 and length 1, the "a".
    if (!piece.empty() && piece != ".") last = std::pair(at, end - at);
    at = end + 1;
  }
  if (last && std::string_view(path.data() + last->first, last->second) == "..") return {};
  return last;
}

// Some file systems leave the type unknown, and only then is a stat needed. An entry that cannot
// be examined counts as a file.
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

// Walks the tree below the folder open as `fd` (taking ownership) depth first, in listing order:
// `visitor.file(folder_fd, name)` for every entry that is not a folder, `visitor.descend(name)` and
// later `visitor.ascend()` around the walk of a folder that could be entered, and
// `visitor.folder_done(folder_fd, name)` after every folder entry, entered or not; errors go to
// `visitor.note`. Folders are entered only by openat with O_NOFOLLOW relative to the folder that
// lists them, so no symbolic link is ever followed, also not one swapped in after the listing.
// Only the folder being worked on is open (and for a moment one more), however deep the tree: the
// listings of the folders above it wait in memory, and the way back up is "..", checked to be the
// folder that was entered; a folder moved away meanwhile ends the walk there.
template <typename Visitor>
void walk_tree(UniqueFd fd, Visitor& visitor) {
  struct Level {
    FolderId id;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  // The name under which the folder at `depth` entered the one below it.
  auto entered_name = [&stack](std::size_t depth) -> const std::string& {
    const Level& level = stack[depth];
    return level.entries[level.next - 1].name;
  };
  auto enter = [&](int folder) {
    auto id = folder_id(folder);
    if (!id) {
      visitor.note(std::move(id.error()));
      return false;
    }
    auto entries = read_entries_at(folder);
    if (!entries) {
      visitor.note(std::move(entries.error()));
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
        visitor.file(fd.get(), entry.name);
        continue;
      }
      UniqueFd child(::openat(fd.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // `level` and `entry` dangle once a level is entered.
      if (child && enter(child.get())) {
        visitor.descend(entered_name(stack.size() - 2));
        fd = std::move(child);
        continue;
      }
      visitor.folder_done(fd.get(), entry.name);
      continue;
    }
    stack.pop_back();
    if (stack.empty()) return;
    UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
      visitor.note(IoError::last_os_error());
      return;
    }
    // A folder moved away while it was walked has another parent now; nothing above it is touched.
    const auto parent_id = folder_id(parent.get());
    if (!parent_id) {
      visitor.note(parent_id.error());
      return;
    }
    if (*parent_id != stack.back().id) {
      visitor.note(IoError::custom("папку переместили, пока её удаляли"));
      return;
    }
    fd = std::move(parent);
    visitor.ascend();
    visitor.folder_done(fd.get(), entered_name(stack.size() - 1));
  }
}

// Deletes what walk_tree shows it: every entry that is not a folder by unlinkat (a link is removed
// itself), every folder once it has been walked. An entry that is already gone is no error.
struct Remover {
  const std::function<void()>& on_file;
  std::optional<IoError> first_error;

  void note(IoError error) {
    if (!first_error) first_error = std::move(error);
  }
  void file(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) note(IoError::last_os_error());
    if (on_file) on_file();
  }
  void descend(const std::string&) {}
  void ascend() {}
  void folder_done(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      note(IoError::last_os_error());
  }
};

// Collects the paths of what walk_tree shows it. The path of the folder being walked is one string
// that grows and shrinks by a name, so a deep tree costs memory in proportion to its depth only.
struct Lister {
  std::vector<std::filesystem::path>& files;
  std::string folder;
  std::vector<std::size_t> lengths;

  // As std::filesystem::path's operator/ joins a relative name.
  static void append(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }
  void note(const IoError&) {}
  void file(int, const std::string& name) {
    std::string path = folder;
    append(path, name);
    files.emplace_back(std::move(path));
  }
  void descend(const std::string& name) {
    lengths.push_back(folder.size());
    append(folder, name);
  }
  void ascend() {
    folder.resize(lengths.back());
    lengths.pop_back();
  }
  void folder_done(int, const std::string&) {}
};

}  // namespace

// Writes a hidden temporary file next to the target and renames it over the target, so a reader
// sees either the old content or the complete new one. `mode` is subject to the umask. On failure
// the target is untouched and the temporary is removed.
Result<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                        mode_t mode) {
  const std::string& path = target.native();
  const auto name = file_name_of(path);
  if (!name) return unexpected(IoError::custom("у файла нет имени"));
  // "/x/app.png" with pid 123 gives "/x/.app.png.tmp-123". It has to be in the target's folder
  // because a rename cannot cross file systems.
  const std::string temporary = path.substr(0, name->first) + "." + path.substr(name->first, name->second) +
                                ".tmp-" + std::to_string(::getpid());

  // A temporary of the same name can only be a leftover of an earlier run that had our pid.
  ::unlink(temporary.c_str());

  // Callers build the IoError as the argument, before the unlink here can overwrite errno.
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
  // Closing is checked because some file systems report a failed write only then; the rename must
  // not publish such a file.
  if (fd.close() != 0) return fail(IoError::last_os_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

void list_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  // O_NOFOLLOW: a folder that is a symbolic link is not entered, so nothing outside is listed.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  Lister lister{files, folder.native(), {}};
  walk_tree(std::move(fd), lister);
}

Result<void, IoError> remove_folder_tree(const std::filesystem::path& path,
                                         const std::function<void()>& on_file) {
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
  Remover remover{on_file, {}};
  walk_tree(std::move(fd), remover);
  if (::rmdir(path.c_str()) != 0) remover.note(IoError::last_os_error());
  if (remover.first_error) return unexpected(std::move(*remover.first_error));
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

// Creating and deleting an entry updates the folder's modification time, by which icon caches are
// judged out of date. Failing to create the file is ignored.
void touch_icon_theme_dir(const std::filesystem::path& folder) {
  const std::filesystem::path touch = folder / (".kestrano-touch-" + std::to_string(::getpid()));
  UniqueFd fd(::open(touch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return;
  fd.reset();
  ::unlink(touch.c_str());
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise. O_NOCTTY: a terminal there does not
  // become ours.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return unexpected(IoError::last_os_error());
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return unexpected(IoError::last_os_error());
  if (S_ISDIR(status.st_mode)) return unexpected(IoError::os(EISDIR));
  if (!S_ISREG(status.st_mode)) return unexpected(IoError::custom(std::string(not_a_regular_file_text)));
  const auto too_long = [limit] {
    return unexpected(IoError::custom("файл длиннее " + std::to_string(limit) + " байт"));
  };
  if (static_cast<std::uint64_t>(status.st_size) > limit) return too_long();
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[16384];
  // One byte more than the limit is asked for, so a file that grew after the fstat is noticed.
  while (content.size() <= limit) {
    const std::size_t room = limit - content.size();
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return too_long();
}

}  // namespace kestrano
