/*
 * Runs the setup's file operations against real folders on disk: atomic writes, recursive listing,
 * removal of trees and leftovers, touching a theme folder and reads with a size limit. Each test
 * builds its own tree in a temporary folder, calls the operation and then compares names, bytes,
 * modes and error values with what is on disk. Errors are compared by exact value in most places,
 * so the kind of failure is part of what is tested. The umask and the descriptor limit belong to
 * the whole process, so a test that changes one puts it back before other code can depend on it.
 */
#include "setup/linux/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/setup/linux/sys_test_support.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using testing::read_text;
using testing::write_text;

// Temporary names end in the id of the writing process. The tests call the code in their own
// process, so this id gives the exact name to expect.
std::string pid_text() { return std::to_string(::getpid()); }

// Uses lstat, so a symbolic link would show its own mode and not that of its target. The mask
// drops the file type bits: a regular file's 0100644 becomes 0644.
mode_t mode_of(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Direct children only, dot files included, so a forgotten temporary shows up in a comparison. A
// set makes the result independent of the order in which the system lists the folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Fixes the umask for one scope, so that expected modes do not depend on the shell that started
// the tests. The destructor also runs when an ASSERT leaves the test early.
class UmaskGuard {
 public:
  // umask returns the former mask while setting the new one, so one call both saves and replaces
  // it.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFileAtomic, WritesWithTheGivenModeAndLeavesNoTemporary) {
  TempDir dir;
  UmaskGuard mask(022);
  struct Case {
    const char* name;
    mode_t mode;
    mode_t expected;
  };
  // With mask 022 only the group and other write bits are lost: 0666 & ~022 is 0644, while 0644
  // and 0755 contain neither bit and pass unchanged.
  const Case cases[] = {
      {"kestrano.desktop", 0644, 0644},
      {"shortcut.desktop", 0755, 0755},
      {"open.txt", 0666, 0644},  // the umask applies
  };
  for (const Case& c : cases) {
    // The length 2 is needed because the literal begins with a zero byte and would otherwise count
    // as empty. Content with a zero byte and 0xff must come back byte for byte.
    const std::string bytes = std::string("content of ") + c.name + std::string("\0\xff", 2);
    ASSERT_TRUE(write_file_atomic(dir / c.name, bytes, c.mode).has_value()) << c.name;
    EXPECT_EQ(read_text(dir / c.name), bytes);
    EXPECT_EQ(mode_of(dir / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"kestrano.desktop", "shortcut.desktop", "open.txt"}));
}

// The old file is longer than the new one and has a narrower mode, so leftover bytes from an
// overwrite in place or a mode taken over from the old file would both show.
TEST(WriteFileAtomic, ReplacesTheTargetInOneStep) {
  TempDir dir;
  UmaskGuard mask(022);
  const fs::path target = dir / "kestrano.desktop";
  write_text(target, "old entry, a longer text than the new one\n");
  ::chmod(target.c_str(), 0600);
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  // A reader that opened the old file keeps reading the old file: the new one is a new inode.
  UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);

  ASSERT_TRUE(write_file_atomic(target, "new\n", 0644).has_value());
  struct stat after;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // The open reader keeps the old inode in use, so its number cannot have been given to the new
  // file and the comparison is reliable.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_text(target), "new\n");
  EXPECT_EQ(mode_of(target), 0644u);
  char first[3] = {};
  EXPECT_EQ(::read(reader.get(), first, 3), 3);
  EXPECT_EQ(std::string(first, 3), "old");

  // Empty content is a valid write: it replaces the target with an empty file and is not skipped.
  ASSERT_TRUE(write_file_atomic(target, "", 0644).has_value());
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"kestrano.desktop"}));
}

// Process ids are reused, so a dead run may have left a file under the very name this run needs.
// Mode 0400 denies an ordinary user a plain reopen for writing, and the write must still succeed.
TEST(WriteFileAtomic, StaleTemporaryOfThisProcessIdIsReplaced) {
  TempDir dir;
  const fs::path stale = dir / (".kestrano.desktop.tmp-" + pid_text());
  write_text(stale, "half a file from a run that died");
  ::chmod(stale.c_str(), 0400);
  ASSERT_TRUE(write_file_atomic(dir / "kestrano.desktop", "entry\n", 0644).has_value());
  EXPECT_EQ(read_text(dir / "kestrano.desktop"), "entry\n");
  EXPECT_FALSE(fs::exists(stale));
}

TEST(WriteFileAtomic, TemporarySitsBesideTheTargetUnderItsName) {
  TempDir dir;
  fs::create_directory(dir / "apps");
  // A folder in the temporary's place makes the exclusive create fail, which shows the name.
  const fs::path blocker = dir / "apps" / (".kestrano.desktop.tmp-" + pid_text());
  // The file inside keeps the blocker from being removed as an empty folder, so the name stays
  // taken until the create is tried.
  fs::create_directory(blocker);
  write_text(blocker / "keep", "");
  const auto result = write_file_atomic(dir / "apps" / "kestrano.desktop", "entry\n", 0644);
  ASSERT_FALSE(result.has_value());
  // EEXIST comes from the exclusive create. A temporary placed in another folder or named
  // differently would not meet the blocker, and the write would succeed.
  EXPECT_EQ(result.error(), IoError::os(EEXIST));
  EXPECT_FALSE(fs::exists(dir / "apps" / "kestrano.desktop"));
}

TEST(WriteFileAtomic, TargetWithoutAFileNameTouchesNothing) {
  TempDir dir;
  // Covers an empty path, the root and paths that end in a dot or dot-dot component. The folder
  // "sub" does not exist, yet the last path gives the same custom error and not ENOENT, so the
  // name is judged before the system is asked about the path.
  for (const std::string& target :
       {std::string(""), std::string("/"), std::string("//"), std::string("."), std::string("./"),
        (dir / "..").string(), (dir / "sub" / ".." / "..").string()}) {
    const auto result = write_file_atomic(target, "x", 0644);
    ASSERT_FALSE(result.has_value()) << target;
    EXPECT_EQ(result.error(), IoError::custom("у файла нет имени")) << target;
    EXPECT_FALSE(result.error().is_interrupted());
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomic, TrailingSlashOrDotDoesNotCountAsTheName) {
  TempDir dir;
  fs::create_directory(dir / "entry");
  // std::filesystem gives an empty filename for "entry/" and "." for "entry/.", so taking the last
  // component as it stands would miss the real name.
  for (const std::string& suffix : {std::string("/."), std::string("/"), std::string("/./")}) {
    // The name is "entry", so this is an attempt to put a file in place of a folder: the system
    // refuses, and the temporary that went beside the folder is gone again.
    const auto result = write_file_atomic((dir / "entry").string() + suffix, "x", 0644);
    ASSERT_FALSE(result.has_value()) << suffix;
    // Just a nonzero system number is required here, which tells the refusal by the system apart
    // from the custom error for a path without a name.
    EXPECT_NE(result.error().os_number(), 0) << result.error().display();
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"entry"}));
    EXPECT_TRUE(fs::is_empty(dir / "entry"));
  }
}

// The first target fails because its parent folder is missing, the second because a file cannot
// replace a folder. In the second case a temporary may already exist by then, so the names are
// compared at the end to show that it was cleaned up.
TEST(WriteFileAtomic, FailuresReportTheSystemErrorAndLeaveTheTargetAlone) {
  TempDir dir;
  fs::create_directory(dir / "entry");
  write_text(dir / "entry" / "inside", "kept");
  struct Case {
    fs::path target;
    int error;
  };
  const Case cases[] = {
      {dir / "missing" / "kestrano.desktop", ENOENT},
      {dir / "entry", EISDIR},
  };
  for (const Case& c : cases) {
    const auto result = write_file_atomic(c.target, "x", 0644);
    ASSERT_FALSE(result.has_value()) << c.target;
    EXPECT_EQ(result.error(), IoError::os(c.error)) << c.target;
  }
  EXPECT_EQ(read_text(dir / "entry" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"entry"}));
}

TEST(WriteFileAtomic, FolderWithoutWritePermission) {
  TempDir dir;
  // The child may run as another user, who needs the execute bit on this folder to reach "locked"
  // at all. Without it EACCES could come from the wrong folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path folder = dir / "locked";
  fs::create_directory(folder);
  write_text(folder / "kestrano.desktop", "old");
  // Mode 0555 still lets anyone enter and list the folder but not create or rename in it. The
  // existing file's own mode does not matter, since replacing it changes the folder.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // Permissions do not bind root, so the write runs in a child without privileges.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // _exit ends the child without running destructors, which would otherwise clean up the folder
    // the parent still uses.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    const auto result = write_file_atomic(folder / "kestrano.desktop", "new", 0644);
    ::_exit(result.has_value() ? 0 : result.error() == IoError::os(EACCES) ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: written, 1: EACCES, 2: another error, 100: no setuid";
  // The parent checks the disk itself: the old content is still there and no temporary lies beside
  // it.
  EXPECT_EQ(read_text(folder / "kestrano.desktop"), "old");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"kestrano.desktop"}));
}

// The tree holds plain files, a FIFO, a socket and links to a folder, to a file and to nothing.
// Each of these is listed under its own path, while folders, empty ones included, are not.
TEST(ListFilesRecursive, ListsEveryNonFolderAndNeverFollowsLinks) {
  TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "empty");
  fs::create_directories(dir / "elsewhere" / "deep");
  write_text(dir / "elsewhere" / "deep" / "not-listed", "");
  write_text(root / "top", "");
  write_text(root / "a" / "one", "");
  write_text(root / "a" / "b" / "two", "");
  write_text(root / "a" / "b" / "c" / "three", "");
  fs::create_directory_symlink(dir / "elsewhere", root / "a" / "link-to-folder");
  fs::create_symlink(root / "top", root / "a" / "b" / "link-to-file");
  fs::create_symlink(dir / "nothing-here", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "a" / "pipe").c_str(), 0600), 0);
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "s").string();
  // sun_path is a short fixed array, so a long temporary path must stop the test before the copy.
  // The strict comparison leaves room for the final zero, which the zeroed address already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  std::vector<fs::path> files = {"/already/there"};
  list_files_recursive(root, files);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front(), "/already/there");  // appended, not replaced
  const std::set<fs::path> listed(files.begin() + 1, files.end());
  // The set drops duplicates, so it is smaller than the list without its first entry if a path was
  // reported twice.
  EXPECT_EQ(listed.size(), files.size() - 1) << "a path listed twice";
  EXPECT_EQ(listed, (std::set<fs::path>{root / "top", root / "a" / "one", root / "a" / "b" / "two",
                                        root / "a" / "b" / "c" / "three", root / "a" / "link-to-folder",
                                        root / "a" / "b" / "link-to-file", root / "dangling",
                                        root / "a" / "pipe", root / "s"}));

  // Depth first: everything below one folder comes in one run.
  for (const fs::path& folder : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) {
    // Marks for each listed path whether it lies below the folder. The added slash keeps a sibling
    // whose name merely begins with the same letters from matching.
    std::vector<bool> inside;
    for (auto it = files.begin() + 1; it != files.end(); ++it)
      inside.push_back(it->string().starts_with(folder.string() + "/"));
    // Finds the start of the first run of true and then its end; no further true may follow. For 0
    // 1 1 0 the last search reaches the end, for 1 0 1 it stops at the third entry and the test
    // fails.
    const auto first = std::find(inside.begin(), inside.end(), true);
    const auto after = std::find(first, inside.end(), false);
    EXPECT_EQ(std::find(after, inside.end(), true), inside.end()) << folder;
  }
}

// Folders that contain only folders give no entries, and a plain file given as the root is not
// listed either. A missing root also leaves the list empty.
TEST(ListFilesRecursive, EmptyOrMissingFolderAddsNothing) {
  TempDir dir;
  fs::create_directories(dir / "empty" / "only" / "folders");
  write_text(dir / "plain", "");
  for (const fs::path& folder : {dir / "empty", dir / "missing", dir / "plain"}) {
    std::vector<fs::path> files;
    list_files_recursive(folder, files);
    EXPECT_TRUE(files.empty()) << folder;
  }
}

// The rule against following links also holds for the starting path. Otherwise the caller would
// get paths of files that live outside the folder it named.
TEST(ListFilesRecursive, AFolderThatIsALinkIsNotEntered) {
  TempDir dir;
  fs::create_directories(dir / "docs" / "sub");
  write_text(dir / "docs" / "thesis.txt", "x");
  write_text(dir / "docs" / "sub" / "notes", "y");
  fs::create_directory_symlink(dir / "docs", dir / "link");
  std::vector<fs::path> files;
  list_files_recursive(dir / "link", files);
  EXPECT_EQ(files, std::vector<fs::path>{});
}

TEST(ListFilesRecursive, DeepTreeNeedsNoDescriptorPerLevel) {
  TempDir dir;
  constexpr int depth = 400;
  fs::path bottom = dir / "deep";
  {
    UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::mkdirat(at.get(), "deep", 0700), 0);
    // openat runs before reset closes the old descriptor, so the new folder is opened relative to
    // the one above it. Building the chain this way needs only two descriptors of its own at a
    // time.
    at.reset(::openat(at.get(), "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0);
      at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at);
      bottom /= "d";
    }
    UniqueFd file(::openat(at.get(), "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
  }
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit tight = old_limit;
  // The tree is more than 400 levels deep, so holding one descriptor per level would run out at
  // 64. Only the soft limit is lowered, which is why an unprivileged process can raise it again.
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<fs::path> files;
  list_files_recursive(dir / "deep", files);
  // Restored before the result is compared, so a failed expectation does not leave the small limit
  // to later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);
  EXPECT_EQ(files, (std::vector<fs::path>{bottom / "leaf"}));

  EXPECT_TRUE(remove_folder_tree(dir / "deep").has_value());
  EXPECT_FALSE(fs::exists(dir / "deep"));
}

class Leftovers : public ::testing::Test {
 protected:
  // Each folder gets a nested file and a relative link, so removing it takes a real recursive
  // removal and not a single rmdir.
  void folder(const std::string& name) {
    fs::create_directories(dir_ / name / "bin");
    write_text(dir_ / name / "bin" / "kestrano", "program");
    fs::create_symlink("bin/kestrano", dir_ / name / "link");
  }
  TempDir dir_;
};

TEST_F(Leftovers, SweepsExactlyThePrefixes) {
  const std::string pid = pid_text();
  // The setup, old and remove names are swept only with the dash, even if nothing follows it, and
  // this process's own id gives no protection. Case counts, and the prefix must stand at the start
  // of the name.
  for (const std::string& name : std::vector<std::string>{
           ".kestrano.setup-" + pid, ".kestrano.setup-1", ".kestrano.setup-", ".kestrano.setup-x y",
           ".kestrano.old-77", ".kestrano.remove-" + pid, ".kestrano.previous", ".kestrano.previous-1",
           "kestrano", ".kestrano.setup", ".kestrano.old", ".Kestrano.setup-1", "kestrano.setup-1",
           ".kestrano.other-1"})
    folder(name);
  // A matching name is not enough for a plain file, which stays. A link with a matching name does
  // go.
  write_text(dir_ / ".kestrano.old-plain-file", "not a folder");
  fs::create_symlink(dir_ / "kestrano", dir_ / ".kestrano.remove-link");

  remove_leftovers(dir_.path(), PreviousFolder::keep);
  const std::set<std::string> kept_by_install = {
      ".kestrano.previous", ".kestrano.previous-1", "kestrano",
      ".kestrano.setup",    ".kestrano.old",        ".Kestrano.setup-1",
      "kestrano.setup-1",   ".kestrano.other-1",    ".kestrano.old-plain-file"};
  EXPECT_EQ(names_in(dir_.path()), kept_by_install);
  // The link was removed itself; what it pointed to is untouched.
  EXPECT_EQ(read_text(dir_ / "kestrano" / "bin" / "kestrano"), "program");

  // The second mode also takes the previous folders, with or without a suffix. All other survivors
  // of the first pass stay.
  remove_leftovers(dir_.path(), PreviousFolder::remove);
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"kestrano", ".kestrano.setup", ".kestrano.old", ".Kestrano.setup-1",
                                   "kestrano.setup-1", ".kestrano.other-1", ".kestrano.old-plain-file"}));
}

TEST_F(Leftovers, LinksInsideAreRemovedNotFollowed) {
  folder("kestrano");
  fs::create_directories(dir_ / ".kestrano.old-5");
  fs::create_directory_symlink(dir_ / "kestrano", dir_ / ".kestrano.old-5" / "into-install");
  fs::create_symlink(dir_ / "kestrano" / "bin" / "kestrano", dir_ / ".kestrano.old-5" / "file");
  remove_leftovers(dir_.path(), PreviousFolder::keep);
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / ".kestrano.old-5")));
  EXPECT_EQ(read_text(dir_ / "kestrano" / "bin" / "kestrano"), "program");
}

// Names are matched as raw bytes. Invalid UTF-8 after the prefix does not save a folder from the
// sweep, and a stray byte before the prefix means that it does not match.
TEST_F(Leftovers, NonUtf8NamesAndMissingFolder) {
  folder(".kestrano.setup-\xff\xfe");
  folder("\xff.kestrano.setup-1");
  remove_leftovers(dir_.path(), PreviousFolder::keep);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"\xff.kestrano.setup-1"}));
  // A missing parent folder has nothing to sweep, so the call just has to return without throwing.
  remove_leftovers(dir_ / "missing", PreviousFolder::remove);
}

TEST(RemoveFolderTree, WhatItRemoves) {
  TempDir dir;
  write_text(dir / "plain", "kept");
  // A plain file is refused with ENOTDIR and kept, so a wrong path cannot cost the user a file.
  EXPECT_EQ(remove_folder_tree(dir / "plain").error(), IoError::os(ENOTDIR));
  EXPECT_EQ(read_text(dir / "plain"), "kept");
  EXPECT_EQ(remove_folder_tree(dir / "missing").error(), IoError::os(ENOENT));
  fs::create_directories(dir / "tree" / "sub");
  write_text(dir / "tree" / "sub" / "f", "");
  fs::create_directory_symlink(dir / "tree", dir / "link");
  // A link given as the root is removed itself and counts as success. This runs while the tree
  // still exists, so the next line can prove that the target kept its content.
  EXPECT_TRUE(remove_folder_tree(dir / "link").has_value());
  EXPECT_TRUE(fs::exists(dir / "tree" / "sub" / "f"));
  EXPECT_TRUE(remove_folder_tree(dir / "tree").has_value());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plain"}));
}

TEST(RemoveFolderTree, BranchesAndDepthWithAFewDescriptors) {
  TempDir dir;
  // Three folders and two files in each folder, four levels down, and one chain far deeper.
  std::vector<fs::path> level = {dir / "tree"};
  // Each round fills the current folders and collects the paths of their children. That makes 1 +
  // 3 + 9 + 27 = 40 folders with two files each, and leaves 81 paths in level, which become empty
  // folders afterwards.
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<fs::path> next;
    for (const fs::path& folder : level) {
      for (const char* name : {"a", "b", "c"}) next.push_back(folder / name);
      fs::create_directories(folder);
      write_text(folder / "f1", "1");
      write_text(folder / "f2", "2");
    }
    level = std::move(next);
  }
  for (const fs::path& folder : level) fs::create_directories(folder);
  fs::path chain = dir / "tree" / "b" / "chain";
  for (int depth = 0; depth < 500; ++depth) chain /= "d";
  fs::create_directories(chain);
  write_text(chain / "leaf", "");
  write_text(dir / "kept", "kept");
  fs::create_symlink(dir / "kept", dir / "tree" / "c" / "link");

  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit tight = old_limit;
  // The chain is over 500 folders deep and the limit is 32, so the removal cannot keep a
  // descriptor open for each level. The wide part of the tree checks that it also finds its way
  // back to siblings.
  tight.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const auto removed = remove_folder_tree(dir / "tree");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);
  EXPECT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"kept"}));
  EXPECT_EQ(read_text(dir / "kept"), "kept");
}

// A folder of the tree swapped for a link to the user's files while the removal runs: the removal
// does not go through it, and it counts every file it handled.
TEST(RemoveFolderTree, CountsEachFileAndNeverLeavesTheTree) {
  TempDir dir;
  fs::create_directories(dir / "docs" / "sub");
  write_text(dir / "docs" / "thesis.txt", "thesis");
  write_text(dir / "docs" / "sub" / "notes", "notes");
  const fs::path tree = dir / "tree";
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(tree / folder / "deeper");
    write_text(tree / folder / "f", "");
    write_text(tree / folder / "deeper" / "g", "");
  }
  fs::create_directory_symlink(dir / "docs", tree / "link-out");

  // Counts calls of the callback, which remove_folder_tree makes once per file or link it handles,
  // but not per folder.
  int calls = 0;
  std::string swapped;
  const auto removed = remove_folder_tree(tree, [&] {
    if (++calls != 1) return;
    // Before the second file no folder has been left, and one of the two is not entered yet.
    swapped = fs::exists(tree / "a" / "f") && fs::exists(tree / "a" / "deeper" / "g") ? "a" : "b";
    // The real folder is moved out of the tree and a link to docs takes its name, so a removal
    // that trusted the path alone would now delete the user's files.
    fs::rename(tree / swapped, dir / "moved");
    fs::create_directory_symlink(dir / "docs", tree / swapped);
  });
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), IoError::os(ENOTDIR));  // the link where a folder was is not emptied
  EXPECT_EQ(calls, 3);                               // link-out and the two files of the other folder
  // The failure does not stop the rest: the other folder and link-out are gone, and only the
  // swapped link remains. This holds whichever order the system lists the entries in.
  EXPECT_EQ(names_in(tree), (std::set<std::string>{swapped}));
  EXPECT_EQ(read_text(dir / "docs" / "thesis.txt"), "thesis");
  EXPECT_EQ(read_text(dir / "docs" / "sub" / "notes"), "notes");
  // The moved folder still has both entries, so nothing was deleted from it after the rename.
  EXPECT_EQ(names_in(dir / "moved"), (std::set<std::string>{"deeper", "f"}));

  // On a second run the leftover is a link from the start, so it is removed as one, with a single
  // callback, and the tree itself can go.
  calls = 0;
  EXPECT_TRUE(remove_folder_tree(tree, [&] { ++calls; }).has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_text(dir / "docs" / "thesis.txt"), "thesis");
  EXPECT_EQ(read_text(dir / "docs" / "sub" / "notes"), "notes");
}

TEST(TouchIconThemeDir, ChangesTheFolderTimeAndLeavesNothing) {
  TempDir dir;
  const fs::path theme = dir / "hicolor";
  fs::create_directory(theme);
  write_text(theme / "index.theme", "");
  // The first value is the access time, the second the modification time. They are set after
  // index.theme is written, because creating that file would itself renew the folder's time.
  timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, theme.c_str(), long_ago, 0), 0);
  touch_icon_theme_dir(theme);
  struct stat status;
  ASSERT_EQ(::stat(theme.c_str(), &status), 0);
  EXPECT_GT(status.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(names_in(theme), (std::set<std::string>{"index.theme"}));

  // A theme folder that does not exist must not be created by the attempt to touch it.
  touch_icon_theme_dir(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ReadWholeFile, ContentOrTheSystemError) {
  TempDir dir;
  const std::string big(100000, 'k');
  write_text(dir / "f", big);
  EXPECT_EQ(read_whole_file(dir / "f", 1 << 20), big);
  EXPECT_EQ(read_whole_file(dir / "missing", 1 << 20).error(), IoError::os(ENOENT));
  // A folder can be opened for reading on Linux, but reading from it fails, and the caller gets
  // that EISDIR.
  EXPECT_EQ(read_whole_file(dir.path(), 1 << 20).error(), IoError::os(EISDIR));
}

// The limit is inclusive: ten bytes pass with limit 10 and fail with 9. A longer file gives an
// error that names the limit, not a shortened text, and an empty file passes even with limit 0.
TEST(ReadWholeFile, AtMostTheLimit) {
  TempDir dir;
  const std::string big(100000, 'k');  // more than one read
  write_text(dir / "big", big);
  write_text(dir / "ten", "0123456789");
  write_text(dir / "empty", "");
  fs::create_symlink(dir / "ten", dir / "link");
  const struct {
    const char* name;
    std::size_t limit;
    Result<std::string, IoError> expected;
  } cases[] = {
      {"ten", 10, "0123456789"},
      {"link", 10, "0123456789"},
      {"ten", 9, unexpected(IoError::custom("файл длиннее 9 байт"))},
      {"ten", 0, unexpected(IoError::custom("файл длиннее 0 байт"))},
      {"empty", 0, ""},
      {"big", 100000, big},
      {"big", 99999, unexpected(IoError::custom("файл длиннее 99999 байт"))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_whole_file(dir / c.name, c.limit), c.expected) << c.name;
}

// Opening a FIFO for reading normally blocks until a writer appears, which would freeze the setup.
// The link leads to the same FIFO, so the check has to look at what was opened and not at the
// name's own type.
TEST(ReadWholeFile, NeverWaitsForAFifo) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link");
  for (const char* name : {"fifo", "link"}) {
    const auto read =
        testing::without_hanging_on(dir / "fifo", [&] { return read_whole_file(dir / name, 100); });
    EXPECT_EQ(read, unexpected(IoError::custom(std::string(not_a_regular_file_text)))) << name;
  }
}

}  // namespace
}  // namespace kestrano
