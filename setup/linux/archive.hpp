#pragma once
// The installer's own reader for release packages: a plain ZIP archive of files and folders (one
// disk, no zip64, no encryption, stored or deflate entries, Unix modes) that holds exactly one
// bundle folder. Everything else is refused with a Russian text, which the install job shows as the
// detail of a rejected release.
//
// Thread: the install job's worker only; ordinary blocking file calls, nothing shared, no locks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "update/io_error.hpp"
#include "update/result.hpp"

namespace kestrano {

// One central-directory record. Method, sizes and CRC-32 are always taken from here, never from
// the local header.
struct ZipEntry {
  std::string name;  // as stored; valid UTF-8
  // True when the record was made on Unix and carries a mode (high 16 bits of the attributes).
  bool has_unix_mode = false;
  std::uint32_t unix_mode = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;

  bool operator==(const ZipEntry&) const = default;
};

struct CentralEntry {
  ZipEntry entry;
  std::uint64_t next_offset = 0;  // where the following record starts; not checked here
};

// Empties and re-creates `staging`, extracts every entry of `package` into it and returns the
// staging folder joined with the one bundle folder's name (a folder holding the regular files
// `kestrano` and `kestrano-updater`, both left with mode 0755). Nothing is written before the whole
// central directory has been read and tested. On failure whatever was written stays in place; the
// caller removes the staging folder.
[[nodiscard]] Result<std::filesystem::path, std::string> unpack_release(const std::filesystem::path& package,
                                                                        const std::filesystem::path& staging);

// Reads the record at `offset` of the central directory `directory`.
[[nodiscard]] Result<CentralEntry, std::string> parse_central_entry(std::span<const std::uint8_t> directory,
                                                                    std::uint64_t offset);

// Removes the folder tree at `path` as remove_folder_tree does (links not followed, a link there
// removed itself, a few descriptors whatever the depth). A missing path is no error; any other
// failure is returned.
[[nodiscard]] Result<void, IoError> remove_dir_if_exists(const std::filesystem::path& path);

// Creates the folder and its missing parents (0777 before the umask), then gives the folder itself
// (not its parents) mode 0755. Errors read "<path>: <I/O error text>".
[[nodiscard]] Result<void, std::string> create_dir_with_mode(const std::filesystem::path& path);

// True when `path`/kestrano is a regular file (links followed).
[[nodiscard]] bool is_bundle_dir(const std::filesystem::path& path);

// True when `kestrano` and `kestrano-updater` in `bundle` are both regular files (links
// followed); a failure to look counts as false.
[[nodiscard]] bool bundle_is_complete(const std::filesystem::path& bundle);

class CrcCountingWriter;

// The writer's write operation: writes the whole of `bytes`; interrupted writes are retried, a
// write that accepts nothing fails with "failed to write whole buffer". Bytes accepted before a
// failure stay counted.
[[nodiscard]] Result<void, IoError> crc_counting_write(CrcCountingWriter& writer,
                                                       std::span<const std::uint8_t> bytes);

// Writes one extracted file through an 8 KiB buffer while counting the accepted bytes and their
// CRC-32 (the reflected ZIP CRC, polynomial 0xEDB88320), so nothing is read back. A write of a
// buffer's size or more bypasses the buffer once it is empty, so large blocks go straight to the
// file. Borrows `fd`: the caller keeps it open for the writer's lifetime and closes it.
class CrcCountingWriter {
 public:
  static constexpr std::size_t buffer_size = 8192;

  explicit CrcCountingWriter(int fd) : fd_(fd) {}
  CrcCountingWriter(const CrcCountingWriter&) = delete;
  CrcCountingWriter& operator=(const CrcCountingWriter&) = delete;

  friend Result<void, IoError> crc_counting_write(CrcCountingWriter& writer,
                                                  std::span<const std::uint8_t> bytes);

  // Hands the buffered bytes to the file.
  [[nodiscard]] Result<void, IoError> flush();

  std::uint32_t crc32() const { return crc32_; }
  // Accepted bytes, saturating at the maximum.
  std::uint64_t written() const { return written_; }

 private:
  Result<std::size_t, IoError> write_some(std::span<const std::uint8_t> bytes);

  int fd_;
  std::uint32_t crc32_ = 0;
  std::uint64_t written_ = 0;
  std::size_t buffered_ = 0;
  std::uint8_t buffer_[buffer_size];
};

}  // namespace kestrano
