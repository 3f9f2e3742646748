/*
 * Tests the package reader declared in setup/linux/archive.hpp: its checksumming writer, its
 * parser of central directory records, unpack_release as a whole, and the folder helpers around
 * it. Expected results come from two sources: archives made by real tools and compared with what
 * unzip makes of them, and archives that Archive::build assembles byte by byte, so that a chosen
 * field can be wrong. A crafted package usually goes through Unpacked, which writes it to a
 * temporary folder and unpacks it beside itself. Results are then judged by the exact error text
 * or by a snapshot of the folder tree. Refusals are compared word for word, so changing a message
 * in the reader means changing it here as well.
 */
#include "setup/linux/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/peers.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable. run() copies it to build the
// environment of the programs it starts.
extern char** environ;

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Files and folders

using test::TempDir;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An ASSERT returns only from the function it stands in, so after a failure here the caller goes
// on, with the test already marked as failed. Existing contents are replaced and missing parent
// folders are made.
void write_file(const fs::path& path, const Bytes& data, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the stream, so a late write error shows in its state before the check below.
  out.close();
  ASSERT_TRUE(out) << path;
  // The mode is set by chmod because the mode of a newly created file is cut by the umask, which
  // would make expected modes depend on who runs the tests.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A file that cannot be opened reads as empty, so comparing with empty contents does not prove
// that the file exists.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits along with the permissions, so a file unpacked with setuid would show as 4755 and not pass
// for 0755. A path that cannot be examined gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Expected system errors are spelled by the same IoError that the code under test reports with, so
// the tests do not fix the wording of the system's messages.
std::string os_text(int number) { return IoError::os(number).display(); }

// The standard fixes the output of mt19937 for a given seed, so a seed gives the same bytes in
// each run. Such data hardly shrinks under deflate, unlike that of text_bytes.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(generator());
  return data;
}

Bytes text_bytes(std::size_t size, std::uint32_t seed) {
  static const char* words[] = {"kestrano ", "message ", "chat ",    "window\n",
                                "sync ",     "0.7.241 ", "{\"id\": "};
  std::mt19937 generator(seed);
  Bytes data;
  while (data.size() < size) {
    std::string_view word = words[generator() % std::size(words)];
    data.insert(data.end(), word.begin(), word.end());
  }
  // Whole words are appended, so the loop may overshoot; the cut gives exactly the size asked for,
  // perhaps in the middle of a word.
  data.resize(size);
  return data;
}

std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
}

// What a folder holds, links not followed: relative path -> kind, permission bits and contents.
struct Node {
  char kind;  // 'd' folder, 'f' regular file, 'l' link, '?' other
  mode_t mode;
  // Filled for regular files only. A link's target is not recorded, so two links at the same path
  // compare equal wherever they point.
  Bytes contents;
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

// A missing root gives an empty tree, not an error. The root itself is not among the nodes, so its
// mode has to be tested separately. The map sorts by path, which makes the result independent of
// the order in which the system lists a folder.
Tree snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    Node node{'?', mode_of(path), {}};
    // The status of the link itself is needed: the plain status would follow a link and report it
    // as a file or folder.
    auto status = it->symlink_status();
    if (fs::is_directory(status)) {
      node.kind = 'd';
    } else if (fs::is_regular_file(status)) {
      node.kind = 'f';
      node.contents = read_file(path);
    } else if (fs::is_symlink(status)) {
      node.kind = 'l';
    }
    tree.emplace(fs::relative(path, root).string(), std::move(node));
  }
  return tree;
}

// Drops the folders, for comparisons in which their modes or the presence of empty ones may
// rightly differ. Links and other kinds stay.
Tree files_of(const Tree& tree) {
  Tree files;
  for (const auto& [path, node] : tree) {
    if (node.kind != 'd') files.emplace(path, node);
  }
  return files;
}

// One line per node in path order, such as "f 0755 Kestrano/kestrano (10)", where the number in
// brackets is the size of the contents and is 0 for folders. Some tests compare this text
// directly, so its format is part of their expectations.
std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, node] : tree) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.mode));
    text += std::string(1, node.kind) + " " + mode + " " + path + " (" +
            std::to_string(node.contents.size()) + ")\n";
  }
  return text;
}

// Runs a program (searched in PATH) to its end, in a UTF-8 locale (unzip spells names out as
// "#U4e16" in others); its standard output is dropped. The exit status, or -1 when it could not be
// started or did not exit normally.
int run(const std::vector<std::string>& argv, const fs::path& cwd = {}, const fs::path& input = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added. Input is opened before the
  // change of folder, so a relative input path is taken from the folder of the test process, not
  // from cwd.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // The spawn call wants pointers to non-const characters but does not write through them, so the
  // cast is harmless.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> variables;
  // An inherited LC_ALL is left out before the new one is added: with two definitions in the list,
  // which of them counts would be up to the child.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("LC_ALL=")) variables.emplace_back(*variable);
  }
  variables.emplace_back("LC_ALL=C.UTF-8");
  std::vector<char*> env;
  // Pointers are taken only after the list has its last string. Growing the vector could move the
  // strings and leave earlier pointers dangling.
  for (auto& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns the error number and does not report through errno, so any value but 0
  // means that no child has to be waited for.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status;
  // A signal may interrupt the wait while the child is still running; only that error is worth
  // another try.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program killed by a signal has no exit status and gives -1, which the callers' checks for 0
  // or for a range from 0 reject.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// ---------------------------------------------------------------------------------------------
// A ZIP builder whose every field can be made wrong

Bytes deflate_raw(const Bytes& data) {
  // Negative window bits ask zlib for a bare deflate stream without its header and trailer, which
  // is the form ZIP stores. Failures abort, because a gtest ASSERT cannot be used in a function
  // that returns a value.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  // With an output buffer of this bound a single call with Z_FINISH is certain to complete the
  // stream, so the check below needs no loop.
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<std::uint8_t*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  // The bound is larger than the real output; the surplus has to go, as the size of this buffer
  // becomes the compressed size in the headers.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// ZIP numbers are little-endian: 0x031E is written as 1E 03. Bits above the low 16 are dropped
// silently, so a longer length would wrap.
void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The low half goes first: 0x04034b50 becomes 50 4B 03 04, the familiar "PK" signature.
void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(Bytes& out, std::string_view more) { out.insert(out.end(), more.begin(), more.end()); }

// One file or folder as build() will write it. Fields left unset are worked out from `data`;
// setting one plants a false value while the rest of the archive stays consistent. The tests use
// designated initializers, which must follow the order of declaration, so moving a member breaks
// them.
struct Entry {
  std::string name;
  Bytes data;
  std::uint16_t method = 8;        // 0 and 8 are made; other methods store `data` as it is
  std::uint16_t made_by = 0x031E;  // Unix
  std::uint32_t mode = 0100644;    // the high half of the external attributes
  std::uint16_t flags = 0;
  // The first three replace the value in both the local header and the central record, so the two
  // headers still agree with each other and only the data disagrees. The offset exists in the
  // central record alone.
  std::optional<std::uint32_t> crc, compressed_size, uncompressed_size, local_offset;
  // The compressed size follows these bytes, while the CRC and the uncompressed size are still
  // taken from `data`. That makes it easy to store something other than what the headers promise.
  std::optional<Bytes> payload;  // the bytes stored, instead of `data` compressed
  // The spoiled signature differs in one bit and has the same length, so the offsets of later
  // entries do not move.
  bool local_header = true;      // false: the local signature is spoiled
  Bytes extra, comment;
};

// Keeps the default method, so the contents are deflated however short they are.
Entry file(std::string name, std::string_view contents, std::uint32_t mode = 0100644) {
  return Entry{.name = std::move(name), .data = bytes_of(contents), .mode = mode};
}
// No slash is added to the name. An entry can thus be marked as a folder by a trailing slash, by
// the type bits in the mode, or by both, depending on what the caller passes.
Entry folder(std::string name, std::uint32_t mode = 040755) {
  return Entry{.name = std::move(name), .method = 0, .mode = mode};
}
// The smallest complete bundle, as most crafted packages need one to get past the bundle search.
std::vector<Entry> bundle(std::string folder_name = "Kestrano") {
  return {file(folder_name + "/kestrano", "#!/bin/sh\n", 0100755),
          file(folder_name + "/kestrano-updater", "#!/bin/sh\n", 0100755)};
}

// A whole archive with the fields of its end record. As with Entry, an unset optional means the
// true value.
struct Archive {
  std::vector<Entry> entries;
  std::string comment;
  std::uint16_t disk = 0, directory_disk = 0;
  // Replaces only the count for the whole archive; the count for this disk, written just before
  // it, stays true.
  std::optional<std::uint16_t> total;
  std::optional<std::uint32_t> directory_size, directory_offset;
  Bytes after;  // bytes after the end record

  // Writes local headers with their data, then the central directory, then the end record.
  // Positions are taken from the size of `out` as it grows, so the order of the writes is the
  // layout of the file. Without entries and comment only the end record of 22 bytes is left.
  Bytes build() const {
    Bytes out;
    std::vector<std::uint32_t> offsets;
    std::vector<Bytes> payloads;
    for (const Entry& entry : entries) {
      // Explicit bytes come first, then the method decides: 8 is deflated, and any other value
      // stores the data unchanged, even where the number names a different compression.
      Bytes payload = entry.payload       ? *entry.payload
                      : entry.method == 8 ? deflate_raw(entry.data)
                                          : entry.data;
      // Must be noted before the header is written, since the central record points at the start
      // of the local header.
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      put32(out, entry.local_header ? 0x04034b50 : 0x04034b51);
      put16(out, 20);
      put16(out, entry.flags);
      put16(out, entry.method);
      put32(out, 0);
      put32(out, entry.crc.value_or(crc_of(entry.data)));
      put32(out, entry.compressed_size.value_or(static_cast<std::uint32_t>(payload.size())));
      put32(out, entry.uncompressed_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
      put16(out, static_cast<std::uint32_t>(entry.name.size()));
      put16(out, static_cast<std::uint32_t>(entry.extra.size()));
      append(out, entry.name);
      append(out, entry.extra);
      append(out, payload);
      // Kept for the second loop, which needs the stored size again and would otherwise have to
      // compress the data a second time.
      payloads.push_back(std::move(payload));
    }
    const auto directory_start = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      put32(out, 0x02014b50);
      put16(out, entry.made_by);
      put16(out, 20);
      put16(out, entry.flags);
      put16(out, entry.method);
      put32(out, 0);
      put32(out, entry.crc.value_or(crc_of(entry.data)));
      put32(out, entry.compressed_size.value_or(static_cast<std::uint32_t>(payloads[i].size())));
      put32(out, entry.uncompressed_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
      put16(out, static_cast<std::uint32_t>(entry.name.size()));
      put16(out, static_cast<std::uint32_t>(entry.extra.size()));
      put16(out, static_cast<std::uint32_t>(entry.comment.size()));
      put16(out, 0);
      put16(out, 0);
      // Only the low 16 bits of the mode fit into the high half: 0100644 becomes 0x81A40000. The
      // low half, which holds DOS attributes, is always zero, so a mode of 0 leaves the whole
      // field zero.
      put32(out, entry.mode << 16);
      put32(out, entry.local_offset.value_or(offsets[i]));
      append(out, entry.name);
      append(out, entry.extra);
      append(out, entry.comment);
    }
    // The directory's size is the distance between its two ends, so this must be read before the
    // end record adds its own bytes.
    const auto directory_end = static_cast<std::uint32_t>(out.size());
    put32(out, 0x06054b50);
    put16(out, disk);
    put16(out, directory_disk);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, total.value_or(static_cast<std::uint16_t>(entries.size())));
    put32(out, directory_size.value_or(directory_end - directory_start));
    put32(out, directory_offset.value_or(directory_start));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    append(out, comment);
    append(out, after);
    return out;
  }
};

// One package unpacked into a fresh staging folder.
struct Unpacked {
  // Declared first because members are initialized in order and the path of the staging folder is
  // made from it.
  TempDir dir;
  fs::path staging = dir.path() / "staging";
  // Starts as an error so that the member holds something until the constructor's body has run the
  // unpacking.
  Result<fs::path, std::string> result = unexpected(std::string("not run"));

  explicit Unpacked(const Bytes& package) {
    write_file(dir.path() / "package.zip", package);
    result = unpack_release(dir.path() / "package.zip", staging);
  }
  // Folds success into a text of its own, so that one comparison covers both outcomes and an
  // unexpected success is shown readably.
  std::string error() const { return result ? "(success)" : result.error(); }
};

// ---------------------------------------------------------------------------------------------
// CrcCountingWriter

TEST(CrcCountingWriter, CountsAndChecksumsWhatItWritesWhateverThePieces) {
  // The patterns use up different amounts of this data, and the third one stops at 262,244 bytes.
  // What is expected is therefore the prefix actually written, not the whole.
  const Bytes data = random_bytes(300'000, 7);
  const std::vector<std::vector<std::size_t>> patterns = {
      {1, 1, 1, 8190, 1, 1},  // fills the buffer exactly, then spills
      {8191, 8192, 8193},     // around the size at which writes bypass the buffer
      {100, 262'144},         // a small piece buffered, then a large one passed through
      {300'000},
  };
  for (const auto& pattern : patterns) {
    TempDir dir;
    fs::path path = dir.path() / "out";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    CrcCountingWriter writer(fd);
    std::size_t at = 0;
    for (std::size_t piece : pattern) {
      ASSERT_TRUE(crc_counting_write(writer, std::span(data).subspan(at, piece)));
      at += piece;
    }
    // Small pieces may still be in the writer's buffer; without this the file read below could
    // lack its tail.
    ASSERT_TRUE(writer.flush());
    ::close(fd);
    // `at` has become the sum of the pieces, and it serves as both the expected count and the
    // length of the expected prefix.
    Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(writer.written(), at);
    EXPECT_EQ(writer.crc32(), crc_of(expected));
    EXPECT_EQ(read_file(path), expected);
  }
}

TEST(CrcCountingWriter, AFullDeviceFailsWithTheSystemError) {
  // Linux refuses writes to this device with ENOSPC, which gives a full disk without filling one.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  CrcCountingWriter writer(fd);
  const Bytes small(100, 1), large(100'000, 2);
  // A small write only fills the buffer; the device refuses it when it is handed on.
  ASSERT_TRUE(crc_counting_write(writer, small));
  auto flushed = writer.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), os_text(ENOSPC));
  // The same writer goes on after its failed flush, now with a piece far above the buffer's size.
  // The error has to come from the write call itself, not from a later flush.
  auto direct = crc_counting_write(writer, large);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), os_text(ENOSPC));
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// parse_central_entry

Bytes directory_of(const Archive& archive) {
  // Cuts the central directory out of a built archive. This works only when the archive has no
  // comment, nothing after the end record and a true directory offset: the record is then exactly
  // the last 22 bytes.
  Bytes whole = archive.build();
  // The directory's offset takes bytes 16 to 19 of the end record, which are the sixth to the
  // third from the end; the comment length fills the last two. The top byte is made unsigned first
  // so that the shift cannot run into the sign bit of an int.
  std::uint32_t offset = whole[whole.size() - 6] | (whole[whole.size() - 5] << 8) |
                         (whole[whole.size() - 4] << 16) |
                         (static_cast<std::uint32_t>(whole[whole.size() - 3]) << 24);
  return Bytes(whole.begin() + offset, whole.end() - 22);
}

TEST(ParseCentralEntry, ReadsTheRecordAndFindsTheNextOne) {
  // Three records are read in a chain, each found through the next_offset of the one before. The
  // first has an extra field and a comment, which the parser must step over.
  Entry first = file("dir/тема.json", "{}", 0104755);
  first.extra = Bytes(9, 0xEE);
  first.comment = bytes_of("a comment");
  Entry second = Entry{.name = "plain", .data = bytes_of("x"), .made_by = 0x0014, .mode = 0};
  Bytes directory = directory_of(Archive{.entries = {first, second, folder("dir/", 0)}});

  auto parsed = parse_central_entry(directory, 0);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->entry.name, "dir/тема.json");
  EXPECT_TRUE(parsed->entry.has_unix_mode);
  EXPECT_EQ(parsed->entry.unix_mode, 0104755u);
  EXPECT_EQ(parsed->entry.method, 8);
  EXPECT_EQ(parsed->entry.crc32, crc_of(bytes_of("{}")));
  EXPECT_EQ(parsed->entry.uncompressed_size, 2u);
  EXPECT_EQ(parsed->entry.compressed_size, deflate_raw(bytes_of("{}")).size());
  EXPECT_EQ(parsed->entry.local_header_offset, 0u);
  // The fixed part takes 46 bytes, the name 17 (each Cyrillic letter is two bytes in UTF-8), the
  // extra field and the comment 9 each, so the next record starts at 81.
  EXPECT_EQ(parsed->next_offset, 46 + first.name.size() + 9 + 9);

  // Made elsewhere than on Unix, or on Unix without a mode: no Unix mode.
  auto plain = parse_central_entry(directory, parsed->next_offset);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->entry.name, "plain");
  EXPECT_FALSE(plain->entry.has_unix_mode);
  EXPECT_EQ(plain->entry.method, 8);
  auto dir = parse_central_entry(directory, plain->next_offset);
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->entry.has_unix_mode);
  // The last record ends exactly where the directory does, which is how a walk over the records
  // finishes without a remainder.
  EXPECT_EQ(dir->next_offset, directory.size());

  Entry foreign = file("x", "y", 0100644);
  foreign.made_by = 0x0B14;  // NTFS
  auto not_unix = parse_central_entry(directory_of(Archive{.entries = {foreign}}), 0);
  ASSERT_TRUE(not_unix);
  EXPECT_FALSE(not_unix->entry.has_unix_mode);
  // The high half is reported even when it is no Unix mode, so code using unix_mode has to look at
  // has_unix_mode first.
  EXPECT_EQ(not_unix->entry.unix_mode, 0100644u);
}

TEST(ParseCentralEntry, RefusesBrokenRecords) {
  // 50 bytes long: the fixed 46 and the four letters of the name, at 46 to 49. The cases below cut
  // and change bytes by these positions.
  const Bytes good = directory_of(Archive{.entries = {file("name", "data")}});
  // Changes a copy, so the cases do not affect one another.
  auto spoiled = [&](auto change) {
    Bytes copy = good;
    change(copy);
    return copy;
  };
  auto with = [](Entry entry) { return directory_of(Archive{.entries = {std::move(entry)}}); };
  Entry encrypted = file("secret", "x");
  encrypted.flags = 1;
  Entry big = file("big", "x");
  // In the ZIP format this value means that the real number is in a zip64 extra field. The two
  // entries after this one do the same with their own fields.
  big.compressed_size = 0xFFFFFFFF;
  Entry huge = file("huge", "x");
  huge.uncompressed_size = 0xFFFFFFFF;
  Entry far = file("far", "x");
  far.local_offset = 0xFFFFFFFF;

  struct Case {
    const char* what;
    Bytes directory;
    std::uint64_t offset;
    std::string text;
  };
  // Keeping 45 bytes leaves the fixed part one byte short; dropping the last byte of 50 cuts the
  // name instead. Byte 46 is the first of the name: FF never occurs in UTF-8, and C0 AF is a
  // two-byte spelling of "/", which a strict decoder must refuse.
  const std::vector<Case> cases = {
      {"empty directory", {}, 0, "центральный каталог оборван"},
      {"three bytes left", Bytes(good.begin(), good.begin() + 3), 0, "центральный каталог оборван"},
      {"offset past the end", good, good.size() + 10, "центральный каталог оборван"},
      {"wrong signature", spoiled([](Bytes& d) { d[0] = 0; }), 0, "центральный каталог испорчен"},
      {"fixed part cut", Bytes(good.begin(), good.begin() + 45), 0, "центральный каталог оборван"},
      {"name cut", Bytes(good.begin(), good.end() - 1), 0, "центральный каталог оборван"},
      {"name not UTF-8", spoiled([](Bytes& d) { d[46] = 0xFF; }), 0, "имя в пакете не UTF-8"},
      {"overlong UTF-8", spoiled([](Bytes& d) { d[46] = 0xC0, d[47] = 0xAF; }), 0, "имя в пакете не UTF-8"},
      {"encrypted", with(encrypted), 0, "«secret» зашифрован"},
      {"zip64 compressed size", with(big), 0, "«big» — в zip64, такого пакета не бывает"},
      {"zip64 uncompressed size", with(huge), 0, "«huge» — в zip64, такого пакета не бывает"},
      {"zip64 local offset", with(far), 0, "«far» — в zip64, такого пакета не бывает"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_central_entry(c.directory, c.offset);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.text) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// unpack_release: packages made by the usual tools unpack as unzip unpacks them

// A bundle that looks like a release: executables, libraries, a folder without files, an empty
// file, a non-ASCII name, several modes, compressible and random contents.
void make_release_tree(const fs::path& root) {
  const fs::path bundle = root / "Kestrano";
  write_file(bundle / "kestrano", random_bytes(200'000, 1), 0755);
  write_file(bundle / "kestrano-updater", text_bytes(50'000, 2), 0755);
  write_file(bundle / "minimum-glibc", bytes_of("2.31\n"), 0644);
  write_file(bundle / "lib" / "libcore.so", random_bytes(300'000, 3), 0755);
  write_file(bundle / "lib" / "libui.so", text_bytes(1'500'000, 4), 0644);
  write_file(bundle / "share" / "private.key", text_bytes(100, 5), 0600);
  write_file(bundle / "share" / "tr" / "ru" / "тема.json", bytes_of("{\"тема\": \"тёмная\"}\n"), 0640);
  write_file(bundle / "share" / "empty", {}, 0644);
  write_file(bundle / "tools" / "helper", text_bytes(20'000, 6), 0700);
  // Holds no file, so it reaches a package only through a folder entry of its own.
  fs::create_directories(bundle / "share" / "plugins");
  // New folders get a mode cut by the umask. They are set to 0755 because unzip restores the modes
  // a package lists while unpack_release gives folders 0755, and the two trees are compared with
  // their folders.
  for (const fs::path& dir :
       {bundle, bundle / "lib", bundle / "share", bundle / "share" / "tr", bundle / "share" / "tr" / "ru",
        bundle / "share" / "plugins", bundle / "tools"}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
}

// Run with the source folder and the package path. Changing into the source makes the stored names
// start with "Kestrano/"; sorting `folders` in place makes os.walk visit them in that order. Each
// folder is written as an entry, so the empty one is kept.
constexpr const char* python_zip_script = R"(import os, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
os.chdir(source)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, folders, files in os.walk("Kestrano"):
        folders.sort()
        archive.write(folder)
        for name in sorted(files):
            archive.write(os.path.join(folder, name))
)";

TEST(UnpackRelease, PackagesOfTheUsualToolsUnpackLikeUnzip) {
  TempDir work;
  const fs::path source = work.path() / "source";
  make_release_tree(source);
  // Fed to zip -z, which reads the archive comment from its standard input. With a comment the end
  // record is no longer the last 22 bytes of the file.
  write_file(work.path() / "comment.txt", bytes_of("Kestrano 0.7.241 — release package\n"));
  write_file(work.path() / "pack.py", bytes_of(python_zip_script));

  struct Tool {
    const char* what;
    std::vector<std::string> argv;  // the package's path is appended where "@" stands
    fs::path input = "/dev/null";
  };
  // These packages differ in extra fields, comments, folder entries and compression, though they
  // hold the same files. With -D the empty folder is not stored at all, so that package cannot
  // give back the full source tree.
  const std::vector<Tool> tools = {
      {"zip", {"zip", "-q", "-r", "@", "Kestrano"}},
      {"zip -X", {"zip", "-q", "-r", "-X", "@", "Kestrano"}},
      {"zip -z", {"zip", "-q", "-r", "-z", "@", "Kestrano"}, work.path() / "comment.txt"},
      {"zip -D (no folder entries)", {"zip", "-q", "-r", "-D", "@", "Kestrano"}},
      {"zip -0 (stored)", {"zip", "-q", "-r", "-0", "@", "Kestrano"}},
      {"bsdtar", {"bsdtar", "-a", "-cf", "@", "Kestrano"}},
      {"python3 zipfile", {python(), (work.path() / "pack.py").string(), source.string(), "@"}},
  };
  const Tree original = snapshot(source);
  int index = 0;
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.what);
    const fs::path package = work.path() / ("package-" + std::to_string(index) + ".zip");
    const fs::path staging = work.path() / ("staging-" + std::to_string(index));
    const fs::path reference = work.path() / ("unzip-" + std::to_string(index));
    ++index;
    // A copy, as the tool's own arguments keep the "@" while the path changes with each package.
    std::vector<std::string> argv = tool.argv;
    for (auto& arg : argv) {
      if (arg == "@") arg = package.string();
    }
    // Runs inside the source folder so that the stored names begin with "Kestrano/".
    ASSERT_EQ(run(argv, source, tool.input), 0);
    ASSERT_EQ(run({"unzip", "-q", package.string(), "-d", reference.string()}), 0);

    auto result = unpack_release(package, staging);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, staging / "Kestrano");
    Tree ours = snapshot(staging), theirs = snapshot(reference);
    // The whole trees must agree, with folders and modes. The check after it compares with the
    // source as well, in case both unpackers went wrong in the same way, but by files only because
    // of the package without folder entries.
    EXPECT_EQ(ours, theirs) << "ours:\n" << describe(ours) << "unzip:\n" << describe(theirs);
    EXPECT_EQ(files_of(ours), files_of(original)) << describe(ours);
  }
}

TEST(UnpackRelease, UnpacksAgainIntoAFreshStagingFolder) {
  TempDir work;
  const fs::path staging = work.path() / "deep" / "staging";
  // Leftovers of an earlier attempt: a file the package lacks, an old file under a name it does
  // hold, and a link to the root folder, which clearing the staging folder must delete without
  // following.
  write_file(staging / "left" / "over", bytes_of("old"));
  write_file(staging / "Kestrano" / "kestrano", bytes_of("old"));
  ASSERT_EQ(::symlink("/", (staging / "root-link").c_str()), 0);
  write_file(work.path() / "package.zip", Archive{.entries = bundle()}.build());

  auto result = unpack_release(work.path() / "package.zip", staging);
  ASSERT_TRUE(result) << result.error();
  // The exact listing shows that no leftover survived. The size of 10 is that of "#!/bin/sh" with
  // its line end.
  EXPECT_EQ(describe(snapshot(staging)),
            "d 0755 Kestrano (0)\n"
            "f 0755 Kestrano/kestrano (10)\n"
            "f 0755 Kestrano/kestrano-updater (10)\n");
}

// The limit of open files for as long as it lives.
class OpenFileLimit {
 public:
  // Changes only the soft limit, cut to the hard one because setrlimit refuses a soft limit above
  // it. With the hard limit untouched, the destructor may raise the soft one again without
  // privileges.
  explicit OpenFileLimit(rlim_t limit) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) std::abort();
    rlimit tight = old_;
    tight.rlim_cur = std::min(limit, old_.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) std::abort();
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  // A copy would put the old limit back when the first of the two is destroyed, while the other is
  // still meant to hold it down.
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit old_;
};

TEST(UnpackRelease, UnpacksADeepPackageAgainUnderALimitOfOpenFiles) {
  struct Case {
    int depth;
    rlim_t limit;
  };
  // Both depths are out of reach for a walk that keeps folders open on its way down: two
  // descriptors per level make 1,040 at 520 levels, above 1,024, and one per level makes 600
  // against 64.
  for (const Case& c : {Case{520, 1024}, Case{600, 64}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " folders deep, " + std::to_string(c.limit) + " open files");
    TempDir work;
    const fs::path source = work.path() / "source";
    write_file(source / "Kestrano" / "kestrano", bytes_of("kestrano"), 0755);
    write_file(source / "Kestrano" / "kestrano-updater", bytes_of("updater"), 0755);
    fs::path leaf = source / "Kestrano" / "deep";
    for (int level = 0; level < c.depth; ++level) leaf /= "d";
    write_file(leaf / "leaf", bytes_of("at the bottom"));
    const fs::path package = work.path() / "package.zip";
    // Packed before the limit is lowered, as a child process inherits it.
    ASSERT_EQ(run({"zip", "-q", "-r", package.string(), "Kestrano"}, source), 0);

    const fs::path staging = work.path() / "staging";
    {
      // Lives only for this block. The snapshots below walk the tree with an iterator that keeps
      // folders open level by level, and they need the old limit back.
      OpenFileLimit limit(c.limit);
      // The second round has to delete the deep tree left by the first before it can unpack, so
      // removal is tested under the limit too.
      for (int round = 0; round < 2; ++round) {
        auto result = unpack_release(package, staging);
        ASSERT_TRUE(result) << "round " << round << ": " << result.error();
      }
    }
    EXPECT_EQ(files_of(snapshot(staging)), files_of(snapshot(source)));
  }
}

TEST(UnpackRelease, ModesAndPathsAsThePackageWantsThemWithinLimits) {
  std::vector<Entry> entries = bundle();
  // Neither mode has an execute bit, yet the listing expects 0755 for both programs.
  entries[0].mode = 0100644;  // the executables end with 0755 all the same
  entries[1].mode = 0100600;
  entries.push_back(file("Kestrano/a//b", "double slash"));
  entries.push_back(file("Kestrano/c/./d", "dot segment"));
  // Expected as 0755: the setuid bit is dropped. The file after it keeps 0666 whole, so the umask
  // must not take part in the result.
  entries.push_back(file("Kestrano/setuid", "x", 0104755));
  entries.push_back(file("Kestrano/world", "x", 0100666));
  // Without a Unix mode a file ends with 0644 and a folder with 0755.
  entries.push_back(Entry{.name = "Kestrano/dos-file", .data = bytes_of("x"), .made_by = 0x0014, .mode = 0});
  entries.push_back(Entry{.name = "Kestrano/dos-folder/", .method = 0, .made_by = 0x0014, .mode = 0});
  // The 0700 is ignored, as folders end with 0755. The name has no trailing slash, so only the
  // type bits say that it is a folder.
  entries.push_back(folder("Kestrano/private", 040700));
  entries.push_back(folder("Kestrano/slashes///", 0));
  entries.push_back(Entry{.name = "Kestrano/typed-folder", .method = 0, .mode = 040755});
  // The type bits say named pipe, but the entry is unpacked as a regular file with its contents
  // and the permissions 0644.
  entries.push_back(Entry{.name = "Kestrano/fifo", .data = bytes_of("fifo"), .mode = 010644});
  Unpacked unpacked(Archive{.entries = entries}.build());
  ASSERT_TRUE(unpacked.result) << unpacked.error();
  EXPECT_EQ(describe(snapshot(unpacked.staging)),
            "d 0755 Kestrano (0)\n"
            "d 0755 Kestrano/a (0)\n"
            "f 0644 Kestrano/a/b (12)\n"
            "d 0755 Kestrano/c (0)\n"
            "f 0644 Kestrano/c/d (11)\n"
            "f 0644 Kestrano/dos-file (1)\n"
            "d 0755 Kestrano/dos-folder (0)\n"
            "f 0644 Kestrano/fifo (4)\n"
            "f 0755 Kestrano/kestrano (10)\n"
            "f 0755 Kestrano/kestrano-updater (10)\n"
            "d 0755 Kestrano/private (0)\n"
            "f 0755 Kestrano/setuid (1)\n"
            "d 0755 Kestrano/slashes (0)\n"
            "d 0755 Kestrano/typed-folder (0)\n"
            "f 0666 Kestrano/world (1)\n");
  // Tested on its own because the snapshot leaves out its root.
  EXPECT_EQ(mode_of(unpacked.staging), 0755u);
}

// ---------------------------------------------------------------------------------------------
// The end record

TEST(UnpackRelease, FindsTheEndRecordOnlyWhereItsCommentEndsTheFile) {
  // Bytes in `after` are not counted in the comment's length, so they follow a record that says
  // the file has already ended.
  auto with_comment = [](std::string comment, Bytes after = {}) {
    return Archive{.entries = bundle(), .comment = std::move(comment), .after = std::move(after)}.build();
  };
  // A signature inside the comment whose length field does not reach the end of the file.
  std::string decoy = "PK\x05\x06";
  // Completes a 22-byte record of zeros whose comment length is 0. The four letters added next
  // then lie past the end this record claims, so a search from the end has to reject it and go on
  // to the real one.
  decoy += std::string(18, '\0');
  decoy += "tail";

  // Two valid candidates: an end record with a spoiled disk number whose 22-byte comment is a
  // good end record; the one nearer the end wins.
  Archive nested{.entries = bundle()};
  Bytes inner = nested.build();
  // The inner record stays true inside the outer archive: both hold the same entries, so the
  // directory has the same offset and size in each.
  Bytes good_end(inner.end() - 22, inner.end());
  Archive outer = nested;
  // Makes the choice visible: taking the outer record would end in the refusal for archives in
  // several parts, taking the inner one unpacks.
  outer.disk = 1;
  outer.comment = std::string(good_end.begin(), good_end.end());
  Bytes two_candidates = outer.build();

  const std::string not_zip = "не zip: нет конца центрального каталога";
  struct Case {
    const char* what;
    Bytes package;
    std::string text;  // empty: unpacks
  };
  // 65,535 is the longest comment a 16-bit length can state and puts the record 65,557 bytes
  // before the end of the file, the farthest a search has to go. The bare end record is found, and
  // is refused only afterwards for listing nothing.
  const std::vector<Case> cases = {
      {"empty file", {}, not_zip},
      {"21 bytes", Bytes(21, 0), not_zip},
      {"22 bytes of zeros", Bytes(22, 0), not_zip},
      {"bare end record", Archive{}.build(), "пакет пуст"},
      {"65,535-byte comment", with_comment(std::string(65'535, 'c')), ""},
      {"comment holding a decoy signature", with_comment(decoy), ""},
      {"one stray byte after the end record", with_comment("", bytes_of("\n")), not_zip},
      {"stray byte after a comment", with_comment("note", bytes_of("\n")), not_zip},
      {"nearest candidate wins", two_candidates, ""},
      {"a text file", bytes_of("This is not an archive.\n"), not_zip},
  };
  for (const Case& c : cases) {
    Unpacked unpacked(c.package);
    EXPECT_EQ(c.text.empty() ? "(success)" : c.text, unpacked.error()) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(UnpackRelease, RefusesWhatAReleasePackageNeverHolds) {
  // The entry follows a complete bundle, so the refusal can come only from the entry itself and
  // not from a missing bundle.
  auto one = [](Entry entry) {
    std::vector<Entry> entries = bundle();
    entries.push_back(std::move(entry));
    return Archive{.entries = entries}.build();
  };
  // Changes the fields of the end record before building, while the entries stay good.
  auto changed = [](auto change) {
    Archive archive{.entries = bundle()};
    change(archive);
    return archive.build();
  };
  Entry encrypted = file("Kestrano/secret", "x");
  encrypted.flags = 1;
  Entry zip64_size = file("Kestrano/big", "x");
  zip64_size.uncompressed_size = 0xFFFFFFFF;
  Entry link = file("Kestrano/lib.so", "libcore.so", 0120777);
  // C3 opens a two-byte UTF-8 sequence whose second byte is not there.
  Entry bad_name = file("Kestrano/\xC3", "x");

  // The common ending of the messages about unsafe paths. It begins with the closing quote because
  // each case supplies the opening part and the path.
  const std::string outside = "» — наружу папки или пустой";
  struct Case {
    const char* what;
    Bytes package;
    std::string text;
  };
  // A total of 3 makes the reader look for a record after the two that exist, and an offset of 0
  // makes it read a local header, whose signature is not a directory's. The name with a NUL needs
  // its length of 12 spelled out, or the string would end at the NUL. A folder called "kestrano"
  // does not make a bundle: that has to be a file.
  const std::vector<Case> cases = {
      {"other disk", changed([](Archive& a) { a.disk = 1; }), "zip из нескольких частей"},
      {"directory on another disk", changed([](Archive& a) { a.directory_disk = 2; }),
       "zip из нескольких частей"},
      {"zip64 entry count", changed([](Archive& a) { a.total = 0xFFFF; }), "zip64 — такого пакета не бывает"},
      {"zip64 directory size", changed([](Archive& a) { a.directory_size = 0xFFFFFFFF; }),
       "zip64 — такого пакета не бывает"},
      {"zip64 directory offset", changed([](Archive& a) { a.directory_offset = 0xFFFFFFFF; }),
       "zip64 — такого пакета не бывает"},
      {"directory past the end", changed([](Archive& a) { a.directory_size = 5000; }),
       "центральный каталог за концом файла"},
      {"fewer records than counted", changed([](Archive& a) { a.total = 3; }), "центральный каталог оборван"},
      {"directory offset at a local header", changed([](Archive& a) { a.directory_offset = 0; }),
       "центральный каталог испорчен"},
      {"name not UTF-8", one(bad_name), "имя в пакете не UTF-8"},
      {"encrypted", one(encrypted), "«Kestrano/secret» зашифрован"},
      {"zip64 record", one(zip64_size), "«Kestrano/big» — в zip64, такого пакета не бывает"},
      {"no entries", Archive{.comment = "empty"}.build(), "пакет пуст"},
      {"traversal", one(file("Kestrano/../../etc/passwd", "x")),
       "в пакете путь «Kestrano/../../etc/passwd" + outside},
      {"dot-dot at the end", one(file("Kestrano/..", "x")), "в пакете путь «Kestrano/.." + outside},
      {"absolute", one(file("/etc/x", "x")), "в пакете путь «/etc/x" + outside},
      {"dot first", one(file("./x", "x")), "в пакете путь «./x" + outside},
      {"slash only", one(folder("/", 0)), "в пакете путь «/" + outside},
      {"empty name", one(file("", "x")), "в пакете путь «" + outside},
      {"backslash", one(file("Kestrano\\..\\x", "x")), "в пакете путь «Kestrano\\..\\x" + outside},
      {"NUL", one(file(std::string("Kestrano/a\0b", 12), "x")),
       "в пакете путь «" + std::string("Kestrano/a\0b", 12) + outside},
      {"symbolic link", one(link), "в пакете ссылка «Kestrano/lib.so» — такого в нём не бывает"},
      {"no bundle", Archive{.entries = {file("kestrano", "x"), file("readme", "y")}}.build(),
       "в пакете бандлов: 0, а нужен один"},
      {"folder named kestrano", Archive{.entries = {folder("A/kestrano/"), folder("B/")}}.build(),
       "в пакете бандлов: 0, а нужен один"},
      {"two bundles",
       [] {
         // Both bundles are complete, so only their number is wrong. The lambda is called on the
         // spot to build its package inside the table.
         std::vector<Entry> entries = bundle("One");
         for (Entry& e : bundle("Two")) entries.push_back(e);
         return Archive{.entries = entries}.build();
       }(),
       "в пакете бандлов: 2, а нужен один"},
      {"no updater", Archive{.entries = {file("Kestrano/kestrano", "x")}}.build(), "бандл в пакете неполный"},
      {"updater a folder",
       Archive{.entries = {file("Kestrano/kestrano", "x"), folder("Kestrano/kestrano-updater/")}}.build(),
       "бандл в пакете неполный"},
  };
  for (const Case& c : cases) {
    Unpacked unpacked(c.package);
    EXPECT_EQ(unpacked.error(), c.text) << c.what;
  }
}

TEST(UnpackRelease, TestsEveryRecordBeforeWritingAnything) {
  // The last record's data would end past the file: nothing may have been extracted.
  std::vector<Entry> entries = bundle();
  Entry late = file("Kestrano/late", "x");
  // Far beyond the small archive, though the record itself is well formed and comes last.
  late.local_offset = 100'000;
  entries.push_back(late);
  Unpacked past_end(Archive{.entries = entries}.build());
  EXPECT_EQ(past_end.error(), "«Kestrano/late» — за концом файла");
  // The staging folder has been made, but not even the good entries ahead of the last one were
  // written into it.
  EXPECT_TRUE(fs::is_empty(past_end.staging));

  // Paths, by contrast, are tested entry by entry as they are extracted: the files before an
  // unsafe one stay, and nothing lands outside the staging folder.
  entries = bundle();
  entries.push_back(file("../escape", "x"));
  Unpacked unsafe(Archive{.entries = entries}.build());
  EXPECT_EQ(unsafe.error(), "в пакете путь «../escape» — наружу папки или пустой");
  EXPECT_TRUE(fs::exists(unsafe.staging / "Kestrano" / "kestrano-updater"));
  // Joined to the staging folder, the name would lead here, beside it.
  EXPECT_FALSE(fs::exists(unsafe.dir.path() / "escape"));
}

TEST(UnpackRelease, RefusesEntriesWhoseDataDoesNotMatchTheDirectory) {
  const Bytes payload = text_bytes(100'000, 9);
  auto packed = [](Entry entry) {
    std::vector<Entry> entries = bundle();
    entries.push_back(std::move(entry));
    return Archive{.entries = entries}.build();
  };
  Entry wrong_crc = Entry{.name = "Kestrano/data", .data = payload};
  // One flipped bit in the checksum, while the data and both sizes are right.
  wrong_crc.crc = crc_of(payload) ^ 1;
  Entry stored_short = Entry{.name = "Kestrano/data", .data = payload, .method = 0};
  // Three lengths meet here: the directory claims 100,001 bytes, the data has 100,000 and only
  // 99,999 are stored. The message must report what really came out.
  stored_short.uncompressed_size = 100'001;
  stored_short.payload = Bytes(payload.begin(), payload.end() - 1);
  stored_short.crc = crc_of(payload);
  Entry deflate_short = Entry{.name = "Kestrano/data", .data = payload};
  deflate_short.uncompressed_size = 100'001;
  Entry cut = Entry{.name = "Kestrano/data", .data = payload};
  Bytes deflated = deflate_raw(payload);
  // Half of a valid stream: it decodes without an error until the input runs out, which is a
  // different failure from corrupt data.
  cut.payload = Bytes(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));
  // The first three bits of a deflate stream say whether the block is the last and what type it
  // has. All ones give the reserved type 3, so the very first byte is invalid.
  Entry garbage = Entry{.name = "Kestrano/data", .data = payload, .payload = Bytes(2000, 0xFF)};
  // The builder stores the data as it is for this method; the reader is expected to refuse by the
  // number alone.
  Entry bzip2 = Entry{.name = "Kestrano/data", .data = payload, .method = 12};
  Entry no_header = Entry{.name = "Kestrano/data", .data = payload};
  no_header.local_header = false;

  struct Case {
    const char* what;
    Bytes package;
    std::string text;
    // Without a value the file is not looked at. With a wrong CRC the whole file is left behind,
    // as the checksum can be judged only after the last byte.
    std::optional<Bytes> left_behind;  // what stays of the file after the failure
  };
  const std::vector<Case> cases = {
      {"CRC differs", packed(wrong_crc), "Kestrano/data: CRC-32 не сошёлся", payload},
      {"stored shorter than listed", packed(stored_short),
       "Kestrano/data: развернулось 99999 байт, а в каталоге 100001", std::nullopt},
      {"deflate shorter than listed", packed(deflate_short),
       "Kestrano/data: развернулось 100000 байт, а в каталоге 100001", std::nullopt},
      {"deflate stream cut", packed(cut), "Kestrano/data: incomplete deflate stream", std::nullopt},
      {"not deflate data", packed(garbage), "Kestrano/data: corrupt deflate stream", std::nullopt},
      {"unsupported method", packed(bzip2), "Kestrano/data: сжатие 12 — не deflate", Bytes{}},
      {"no local header", packed(no_header), "Kestrano/data: нет заголовка файла на месте", std::nullopt},
  };
  for (const Case& c : cases) {
    Unpacked unpacked(c.package);
    EXPECT_EQ(unpacked.error(), c.text) << c.what;
    if (c.left_behind) {
      EXPECT_EQ(read_file(unpacked.staging / "Kestrano" / "data"), *c.left_behind) << c.what;
    }
  }
}

TEST(UnpackRelease, StopsAnEntryThatUnpacksToMoreThanTheDirectorySays) {
  // 64 MiB of zeros deflate to some 64 KiB; the directory claims 20,000 bytes.
  Entry bomb{.name = "Kestrano/bomb", .data = Bytes(64 << 20, 0)};
  bomb.uncompressed_size = 20'000;
  Entry stored{.name = "Kestrano/stored", .data = random_bytes(50'000, 11), .method = 0};
  stored.uncompressed_size = 100;
  // Unpacking stops one byte past the listed size: that byte is enough to prove the excess, so the
  // messages say 20,001 and 101 and not the true lengths.
  for (const auto& [entry, text] : {std::pair{bomb, "развернулось 20001 байт, а в каталоге 20000"},
                                    std::pair{stored, "развернулось 101 байт, а в каталоге 100"}}) {
    std::vector<Entry> entries = bundle();
    entries.push_back(entry);
    Unpacked unpacked(Archive{.entries = entries}.build());
    EXPECT_EQ(unpacked.error(), entry.name + ": " + text);
    // The file on disk must not hold more than that one extra byte either, which shows that the
    // data was not written out first and measured afterwards.
    EXPECT_LE(fs::file_size(unpacked.staging / entry.name), entry.uncompressed_size.value() + 1);
  }
}

TEST(UnpackRelease, ReportsTheSystemErrorForNamesAlreadyTaken) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    std::string text;
  };
  // Files are expected to be created only where nothing stands yet: a second entry of the same
  // name neither replaces the first nor joins an existing folder. These messages start with the
  // entry's name.
  const std::vector<Case> cases = {
      {"two entries with one name",
       {file("Kestrano/twice", "1"), file("Kestrano/twice", "2")},
       "Kestrano/twice: " + os_text(EEXIST)},
      {"a file where a folder is",
       {folder("Kestrano/lib/"), file("Kestrano/lib", "x")},
       "Kestrano/lib: " + os_text(EEXIST)},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries = bundle();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    Unpacked unpacked(Archive{.entries = entries}.build());
    EXPECT_EQ(unpacked.error(), c.text) << c.what;
  }

  // A folder needed where a file is: the folder's own path and the system's error.
  std::vector<Entry> entries = bundle();
  entries.push_back(file("Kestrano/lib", "x"));
  entries.push_back(file("Kestrano/lib/libcore.so", "y"));
  Unpacked unpacked(Archive{.entries = entries}.build());
  // Unlike the cases above, the message carries the full path in the staging folder, because it is
  // making the parent folder that fails and not writing the entry.
  EXPECT_EQ(unpacked.error(), (unpacked.staging / "Kestrano" / "lib").string() + ": " + os_text(EEXIST));
}

TEST(UnpackRelease, ReportsAPackageThatCannotBeOpened) {
  TempDir work;
  const fs::path missing = work.path() / "missing.zip";
  // The staging folder is made before the package is opened, so it exists afterwards even though
  // there was nothing to unpack.
  auto result = unpack_release(missing, work.path() / "staging");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), missing.string() + ": " + os_text(ENOENT));
  EXPECT_TRUE(fs::is_directory(work.path() / "staging"));

  // The staging folder cannot be made where a file stands in its way.
  write_file(work.path() / "file", bytes_of("x"));
  write_file(work.path() / "package.zip", Archive{.entries = bundle()}.build());
  auto blocked = unpack_release(work.path() / "package.zip", work.path() / "file" / "staging");
  ASSERT_FALSE(blocked);
  // A failure to prepare the staging folder is reported as the bare system error, with no path in
  // front, unlike a failure to open the package.
  EXPECT_EQ(blocked.error(), os_text(ENOTDIR));
}

// ---------------------------------------------------------------------------------------------
// Archives from a public project's test data: each ends in the tree unzip gives or in one of the
// reader's texts, never in a crash or a hang.

TEST(UnpackRelease, PublicTestArchivesEndInATreeOrARefusal) {
  const fs::path folder = test::peers_dir() / "gozip";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  // The bundle is looked for only after the entries have been extracted, so this refusal also says
  // that everything before it went well and that the files are there to compare.
  const std::string none = "в пакете бандлов: 0, а нужен один";
  // Files that unpack completely (and so fail only for want of a bundle), and those refused.
  const std::map<std::string, std::string> expected = {
      {"crc32-not-streamed.zip", none},
      {"dd.zip", none},
      // "a/b" is a file when the folder entry "a/b/" comes ("@" stands for the staging folder).
      {"dupdir.zip", "@/a/b: " + os_text(EEXIST)},
      {"go-no-datadesc-sig.zip", none},
      {"go-no-datadesc-sig.zip.base64", "не zip: нет конца центрального каталога"},
      {"go-with-datadesc-sig.zip", none},
      {"gophercolor16x16.png", "не zip: нет конца центрального каталога"},
      {"readme.notzip", "не zip: нет конца центрального каталога"},
      // Its end record's comment length runs one byte short of the end of the file.
      {"readme.zip", "не zip: нет конца центрального каталога"},
      {"subdir.zip", none},
      {"symlink.zip", "в пакете ссылка «symlink» — такого в нём не бывает"},
      // The directory size is 16 too small, but only the last record's extra field lies outside.
      {"test-baddirsz.zip", none},
      // 14 bytes follow the end record's comment.
      {"test-prefix.zip", "не zip: нет конца центрального каталога"},
      {"test-trailing-junk.zip", "не zip: нет конца центрального каталога"},
      {"test.zip", none},
      {"time-22738.zip", none},
      {"time-7zip.zip", none},
      {"time-go.zip", none},
      {"time-infozip.zip", none},
      {"time-osx.zip", none},
      {"time-win7.zip", none},
      {"time-winrar.zip", none},
      {"time-winzip.zip", none},
      {"unix.zip", none},
      {"utf8-7zip.zip", none},
      {"utf8-infozip.zip", none},
      {"utf8-osx.zip", none},
      {"utf8-winrar.zip", none},
      {"utf8-winzip.zip", none},
      {"winxp.zip", none},
      {"zip64-2.zip", "zip64 — такого пакета не бывает"},
      {"zip64.zip", "zip64 — такого пакета не бывает"},
  };
  TempDir decoded;
  std::vector<fs::path> packages;
  for (const auto& item : fs::directory_iterator(folder)) {
    // The licence text lies in the same folder but is no test case.
    if (item.path().filename() != "LICENSE") packages.push_back(item.path());
  }
  // One archive is kept as Base64 text; the text itself is tested above, the archive here.
  const fs::path unwrapped = decoded.path() / "go-no-datadesc-sig.zip";
  // After -c the script's own arguments begin at sys.argv[1]: the Base64 text and the file to
  // write.
  ASSERT_EQ(
      run({python(), "-c",
           "import base64, sys; open(sys.argv[2], 'wb').write(base64.b64decode(open(sys.argv[1]).read()))",
           (folder / "go-no-datadesc-sig.zip.base64").string(), unwrapped.string()}),
      0);
  packages.push_back(unwrapped);

  std::size_t seen = 0;
  for (const fs::path& package : packages) {
    const std::string name = package.filename().string();
    SCOPED_TRACE(name);
    ++seen;
    TempDir work;
    const fs::path staging = work.path() / "staging";
    auto result = unpack_release(package, staging);
    // None of these archives holds a bundle, so success would be wrong for each of them.
    ASSERT_FALSE(result);
    auto wanted = expected.find(name);
    // A file added to the folder without a row in the table fails here and shows its outcome,
    // ready to be judged and entered.
    ASSERT_NE(wanted, expected.end()) << "new file, ended with: " << result.error();
    std::string text = wanted->second;
    // Only the "@" is cut off, so "@/a/b: ..." becomes the staging path followed by "/a/b: ...".
    if (text.starts_with("@/")) text = staging.string() + text.substr(1);
    EXPECT_EQ(result.error(), text);
    if (text == none) {
      const fs::path reference = work.path() / "unzip";
      // unzip warns (1) about a name stored twice in different forms and complains (2) about the
      // wrong directory size, and unpacks all the same; the trees decide.
      int status = run({"unzip", "-q", package.string(), "-d", reference.string()});
      ASSERT_TRUE(status >= 0 && status <= 2) << status;
      // unzip keeps the modes of folders that the archive lists, and makes 0444 of a file that
      // Windows marked read-only; ours are always 0755 for folders and 0644 without a Unix mode.
      Tree ours = snapshot(staging), theirs = snapshot(reference);
      // Brings unzip's modes to the reader's rules before comparing. Paths, kinds and contents are
      // left alone, so these must agree as they are.
      for (auto& [path, node] : theirs) {
        if (node.kind == 'd') node.mode = 0755;
        if (name == "winxp.zip") node.mode = node.kind == 'd' ? 0755 : 0644;
      }
      EXPECT_EQ(ours, theirs) << "ours:\n" << describe(ours) << "unzip:\n" << describe(theirs);
    }
  }
  // Each package was found in the table and the names differ, so equal counts mean that no row of
  // the table lacks its file.
  EXPECT_EQ(seen, expected.size());
}

// ---------------------------------------------------------------------------------------------
// Folder helpers

TEST(FolderHelpers, RemoveDirIfExistsRemovesTheTreeButNotWhatLinksPointTo) {
  TempDir work;
  const fs::path outside = work.path() / "outside";
  write_file(outside / "keep", bytes_of("keep"));
  const fs::path tree = work.path() / "tree";
  write_file(tree / "a" / "b" / "c", bytes_of("x"));
  // Mode 0000 must not stop the removal: deleting a file needs rights on its folder, not on the
  // file.
  write_file(tree / "locked" / "file", bytes_of("x"), 0000);
  ASSERT_EQ(::symlink(outside.c_str(), (tree / "a" / "link").c_str()), 0);
  ASSERT_TRUE(remove_dir_if_exists(tree));
  // Looks at the path itself without following it, so that even a dangling link left there would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep"), bytes_of("keep"));

  // A folder that is not there counts as success, so callers need not test for it first.
  EXPECT_TRUE(remove_dir_if_exists(work.path() / "never-there"));

  // A link in the staging folder's place is removed, not followed.
  ASSERT_EQ(::symlink(outside.c_str(), (work.path() / "link").c_str()), 0);
  ASSERT_TRUE(remove_dir_if_exists(work.path() / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work.path() / "link")));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  // A path that leads through a regular file is an error and does not pass for a missing folder.
  auto through_file = remove_dir_if_exists(outside / "keep" / "x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().display(), os_text(ENOTDIR));
}

TEST(FolderHelpers, CreateDirWithModeSetsOnlyTheLeaf) {
  TempDir work;
  // The umask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process, and no file may be created in between.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const fs::path leaf = work.path() / "p" / "q" / "leaf";
  ASSERT_TRUE(create_dir_with_mode(leaf));
  EXPECT_EQ(mode_of(leaf), 0755u);
  // Parents made on the way get the system's default mode: with a umask of 022 that is 0755, with
  // 077 it is 0700. The leaf has 0755 in either case.
  EXPECT_EQ(mode_of(work.path() / "p"), 0777u & ~mask);
  ASSERT_EQ(::chmod(leaf.c_str(), 0700), 0);
  ASSERT_TRUE(create_dir_with_mode(leaf));  // already there: only the mode is set again
  EXPECT_EQ(mode_of(leaf), 0755u);

  write_file(work.path() / "file", bytes_of("x"));
  auto blocked = create_dir_with_mode(work.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), (work.path() / "file" / "sub").string() + ": " + os_text(ENOTDIR));
}

TEST(FolderHelpers, CreateDirWithModeMakesEveryMissingParentWhateverTheSpelling) {
  TempDir work;
  fs::create_directories(work.path() / "real" / "there");
  // Lets one case reach a folder through a link, which has to be followed on the way down and not
  // replaced.
  fs::create_directory_symlink(work.path() / "real", work.path() / "link");
  std::string deep = "deep";
  // Gives 1,001 folders in a path of 2,004 characters, each of them missing at the start.
  for (int level = 0; level < 1000; ++level) deep += "/d";
  const struct {
    std::string path;  // below the work folder, as passed
    std::string made;  // the folder that must exist afterwards
  } cases[] = {
      {"one", "one"},
      {"p/q/r", "p/q/r"},
      {"x//y//z/", "x/y/z"},
      {"s/./t/.", "s/t"},
      {"link/new/leaf", "real/new/leaf"},
      {"real/there", "real/there"},
      {deep, deep},
  };
  for (const auto& c : cases) {
    // Shortens the deep path, which would otherwise fill the test's output.
    SCOPED_TRACE(c.path.substr(0, 40));
    ASSERT_TRUE(create_dir_with_mode(work.path().string() + "/" + c.path));
    EXPECT_TRUE(fs::is_directory(work.path() / c.made));
    EXPECT_EQ(mode_of(work.path() / c.made), 0755u);
  }
  write_file(work.path() / "real" / "file", bytes_of("x"));
  const std::string below_file = (work.path() / "link" / "file" / "a" / "b").string();
  // The message names the whole path as it was asked for, with the link unresolved, and not the
  // component at which the making stopped.
  EXPECT_EQ(create_dir_with_mode(below_file), unexpected(below_file + ": " + os_text(ENOTDIR)));
}

TEST(FolderHelpers, BundleTestsFollowLinksAndWantRegularFiles) {
  TempDir work;
  const fs::path bundle_dir = work.path() / "Kestrano";
  fs::create_directories(bundle_dir);
  EXPECT_FALSE(is_bundle_dir(bundle_dir));
  EXPECT_FALSE(bundle_is_complete(bundle_dir));
  write_file(work.path() / "real-kestrano", bytes_of("x"));
  // A link to a regular file is as good as the file itself.
  ASSERT_EQ(::symlink((work.path() / "real-kestrano").c_str(), (bundle_dir / "kestrano").c_str()), 0);
  EXPECT_TRUE(is_bundle_dir(bundle_dir));
  EXPECT_FALSE(bundle_is_complete(bundle_dir));
  // The right name on a folder does not complete the bundle. It is removed again below, as a file
  // cannot be written over it.
  fs::create_directories(bundle_dir / "kestrano-updater");
  EXPECT_FALSE(bundle_is_complete(bundle_dir));
  fs::remove(bundle_dir / "kestrano-updater");
  write_file(bundle_dir / "kestrano-updater", bytes_of("x"));
  EXPECT_TRUE(bundle_is_complete(bundle_dir));
  // Asked about a file or a missing path, the test simply answers no and reports no error.
  EXPECT_FALSE(is_bundle_dir(bundle_dir / "kestrano"));
  EXPECT_FALSE(is_bundle_dir(work.path() / "missing"));
}

}  // namespace
}  // namespace kestrano
