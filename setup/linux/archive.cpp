/*
 * Turns a release package into an unpacked bundle folder, starting from unpack_release. It empties
 * the staging folder, finds the zip's end record, and parses the whole central directory before
 * the first file is written. One Extractor then takes the entries in directory order, reading by
 * absolute offset from a shared descriptor and passing the bytes through a CrcCountingWriter.
 * Sizes, checksums and offsets are taken from the central directory, while a local header serves
 * only to find where the data starts. The last step picks the single bundle in staging and sets
 * the modes of its executables.
 */
#include "setup/linux/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/linux/files.hpp"
#include "setup/linux/unique_dir.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t central_record_size = 46;
constexpr std::size_t local_header_size = 30;
// The end record may carry a comment of at most 0xFFFF bytes, so it starts within the last 22 +
// 65535 = 65557 bytes of the file.
constexpr std::uint64_t end_search_window = end_record_size + 0xFFFF;
// Large blocks keep the per-call cost of reading, inflating and writing small next to the copying.
constexpr std::size_t block_size = 256 * 1024;

// Belongs only on a stream that inflateInit2 has accepted, since inflateEnd frees the state which
// that call allocated.
struct InflateEnd {
  void operator()(z_stream* stream) const {
    inflateEnd(stream);
    delete stream;
  }
};
using UniqueInflater = std::unique_ptr<z_stream, InflateEnd>;

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read_u32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would land in the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    // Only the second byte's range depends on the lead byte, so these bounds are narrowed per lead
    // and later bytes use the plain 0x80 to 0xBF. For example, E0 80 AF is refused because 0x80 is
    // below the 0xA0 set for E0.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before any look at p[1] and beyond, because the text may end in the middle of a
    // character.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// Reads exactly `size` bytes at `offset`; the end of the file first is an error.
Result<void, IoError> read_exact_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // pread leaves the descriptor's own position alone, so reads for different entries need no
    // seek and cannot disturb each other.
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) return unexpected(IoError::custom("failed to fill whole buffer"));
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Up to `size` bytes at `offset`; 0 only at the end of the file.
Result<std::size_t, IoError> read_some_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(IoError::last_os_error());
  }
}

// mkdir -p with 0777 before the umask. A folder that appears meanwhile (or already exists, links
// followed) is no error. Works on one copy of the path, ending it at one slash at a time: first
// backwards to the deepest folder that exists or can be made, then forwards, so the memory stays
// linear in the length of the path however deep it goes.
Result<void, IoError> create_dir_all(const fs::path& path) {
  // Example with only "a" present and "a/b/c" wanted: the full path gives ENOENT, the cut moves
  // back to "a/b", which is made, and the forward loop then makes "a/b/c".
  std::string p = path.native();
  if (p.empty()) return {};
  // 0 when the folder at `p`, cut at `end`, was made or is there; otherwise mkdir's errno.
  const auto make = [&p](std::size_t end) {
    const char kept = end < p.size() ? p[end] : '\0';
    if (end < p.size()) p[end] = '\0';
    // The errno of mkdir is saved before stat can overwrite it. EEXIST turns into success only
    // when a folder is there; a regular file in the way stays an error.
    int error = ::mkdir(p.c_str(), 0777) == 0 ? 0 : errno;
    struct stat status;
    if (error != 0 && ::stat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) error = 0;
    if (end < p.size()) p[end] = kept;
    return error;
  };
  // A slash that ends a parent's path ("a" in "a//b" ends at the first slash only).
  const auto ends_parent = [&p](std::size_t at) { return p[at] == '/' && at > 0 && p[at - 1] != '/'; };

  std::size_t end = p.size();
  int error = make(end);
  while (error == ENOENT) {
    std::size_t cut = end;
    do {
      // No parent is left to try: ends_parent does not accept a slash at index 0, so both a
      // relative path and one right under "/" end here.
      if (cut == 0) return unexpected(IoError::os(ENOENT));
      --cut;
    } while (!ends_parent(cut));
    end = cut;
    error = make(end);
  }
  if (error != 0) return unexpected(IoError::os(error));
  while (end < p.size()) {
    do {
      ++end;
    } while (end < p.size() && !ends_parent(end));
    if (const int failed = make(end); failed != 0) return unexpected(IoError::os(failed));
  }
  return {};
}

std::string with_context(const std::string& context, const std::string& text) {
  return context + ": " + text;
}

// The path rule: the relative path's segments with empty and "." segments dropped, or nothing when
// the name could leave the staging folder (or names nothing at all).
std::optional<std::vector<std::string_view>> safe_segments(std::string_view name) {
  // A NUL would cut the name short once it is passed as a C string, so the path opened would
  // differ from the one checked here.
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  // Folder entries end in a slash, so trailing slashes are dropped before the split. A name made
  // of slashes alone becomes empty and is refused.
  std::string_view relative = name;
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  // The views point into the caller's name, which must outlive them. "a//b/./c" gives a, b, c;
  // "a/../b" is refused although it would stay inside, and so is "./a", because "." is not
  // accepted as the first segment.
  std::vector<std::string_view> segments;
  bool first = true;
  while (true) {
    std::size_t slash = relative.find('/');
    std::string_view segment = relative.substr(0, slash);
    if (segment == "..") return std::nullopt;
    if (first && segment == ".") return std::nullopt;
    first = false;
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  // A name such as "a/." keeps at least its first segment, so this cannot be empty; kept as a
  // guard because an empty list would name the staging folder itself.
  if (segments.empty()) return std::nullopt;
  return segments;
}

// Lives for one whole package so that both buffers and the zlib state are reused from entry to
// entry. It borrows the descriptor and the staging path; unpack_release owns the descriptor and
// must keep it open meanwhile.
struct Extractor {
  int package_fd;
  const fs::path& staging;
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(block_size);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(block_size);
  // Null until the first deflated entry; a package of stored files never sets up zlib.
  UniqueInflater inflater;

  // A reader-made failure of one file, before the entry name is put in front.
  struct FileError {
    std::string text;
  };

  static FileError io(const IoError& error) { return {error.display()}; }

  Result<z_stream*, FileError> fresh_inflater() {
    if (!inflater) {
      // Held with the ordinary deleter until inflateInit2 succeeds, because InflateEnd must not
      // run on a stream that was never initialised. The zeroed fields make zlib use its default
      // allocator.
      auto stream = std::make_unique<z_stream>();
      std::memset(stream.get(), 0, sizeof(z_stream));
      // Negative window bits select raw deflate: zip entries carry no zlib header or trailer, and
      // would be rejected with the positive value.
      int status = inflateInit2(stream.get(), -MAX_WBITS);
      // Lack of memory is thrown, not returned, so that it is not reported as a damaged package.
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      if (status != Z_OK) return unexpected(FileError{"corrupt deflate stream"});
      inflater.reset(stream.release());
    } else if (inflateReset(inflater.get()) != Z_OK) {
      return unexpected(FileError{"corrupt deflate stream"});
    }
    return inflater.get();
  }

  // As emit stops early, the first number can be just one more than promised, not the entry's true
  // length: 5000 bytes declared as 100 are reported as 101.
  static FileError length_mismatch(std::uint64_t written, std::uint64_t expected) {
    return {"развернулось " + decimal(written) + " байт, а в каталоге " + decimal(expected)};
  }

  // Writes what the entry produced, but stops one byte past the size that the directory promises:
  // a lying entry must not be able to fill the disk before its length is compared.
  static Result<void, FileError> emit(CrcCountingWriter& writer, const ZipEntry& entry,
                                      const std::uint8_t* data, std::size_t size) {
    // With 100 promised and 90 written, a block of 50 has room for 11; the total of 101 then
    // triggers the mismatch. The addition cannot wrap, since parse_central_entry refuses a size of
    // 0xFFFFFFFF.
    std::uint64_t limit = entry.uncompressed_size + 1;
    std::uint64_t room = writer.written() < limit ? limit - writer.written() : 0;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    auto written = crc_counting_write(writer, std::span(data, take));
    if (!written) return unexpected(io(written.error()));
    if (writer.written() > entry.uncompressed_size) {
      return unexpected(length_mismatch(writer.written(), entry.uncompressed_size));
    }
    return {};
  }

  Result<void, FileError> copy_stored(CrcCountingWriter& writer, const ZipEntry& entry,
                                      std::uint64_t position) {
    std::uint64_t remaining = entry.compressed_size;
    while (remaining > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
      auto got = read_some_at(package_fd, input.data(), want, position);
      if (!got) return unexpected(io(got.error()));
      // An early end of the package is not reported here; extract_file judges what was written by
      // its length and CRC-32.
      if (*got == 0) break;
      position += *got;
      remaining -= *got;
      KESTRANO_TRY(emit(writer, entry, input.data(), *got));
    }
    return {};
  }

  Result<void, FileError> inflate_entry(CrcCountingWriter& writer, const ZipEntry& entry,
                                        std::uint64_t position) {
    z_stream* stream = KESTRANO_TRY(fresh_inflater());
    std::uint64_t remaining = entry.compressed_size;
    bool input_ended = false;
    // The previous entry may have left unread input in the reused stream, and inflateReset does
    // not clear it. Without this the old bytes would be decoded as the start of this entry.
    stream->avail_in = 0;
    for (;;) {
      if (stream->avail_in == 0 && !input_ended) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
        std::size_t got = 0;
        if (want > 0) {
          auto read = read_some_at(package_fd, input.data(), want, position);
          if (!read) return unexpected(io(read.error()));
          got = *read;
        }
        // Reached either when the entry has no compressed bytes left or when the package itself
        // ends early; both mean that no more input will come.
        if (got == 0) {
          input_ended = true;
        } else {
          position += got;
          remaining -= got;
          if (remaining == 0) input_ended = true;
        }
        stream->next_in = input.data();
        stream->avail_in = static_cast<uInt>(got);
      }
      // The whole output buffer is offered anew on each round, as emit has already taken the
      // previous contents. Input is refilled only when used up, so one input block may take many
      // rounds.
      stream->next_out = output.data();
      stream->avail_out = static_cast<uInt>(output.size());
      int status = inflate(stream, Z_NO_FLUSH);
      std::size_t produced = output.size() - stream->avail_out;
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      // Z_BUF_ERROR only says that no progress was possible in this call. It occurs when the
      // previous round filled the output exactly and input has run out; the check at the end of
      // the loop then settles it.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return unexpected(FileError{"corrupt deflate stream"});
      }
      // Comes before the end-of-stream test because the call that returns Z_STREAM_END can also
      // deliver the last bytes.
      if (produced > 0) KESTRANO_TRY(emit(writer, entry, output.data(), produced));
      if (status == Z_STREAM_END) return {};
      // Output room left and no input to come: the stream needs bytes the entry does not have.
      if (stream->avail_in == 0 && input_ended && stream->avail_out > 0) {
        return unexpected(FileError{"incomplete deflate stream"});
      }
    }
  }

  Result<void, FileError> extract_file(const ZipEntry& entry, const fs::path& target, mode_t mode) {
    std::uint8_t header[local_header_size];
    auto header_read = read_exact_at(package_fd, header, sizeof header, entry.local_header_offset);
    if (!header_read) return unexpected(io(header_read.error()));
    if (read_u32(header) != local_signature) return unexpected(FileError{"нет заголовка файла на месте"});
    // The name and extra lengths are read from the local header because its extra field may differ
    // in length from the directory's. With the header at 1000, a 12-byte name and 28 extra bytes,
    // the data starts at 1000 + 30 + 12 + 28 = 1070.
    std::uint64_t position =
        entry.local_header_offset + local_header_size + read_u16(header + 26) + read_u16(header + 28);

    // O_EXCL makes an existing path an error, a link included, so a package that lists the same
    // file twice fails on the second entry. A mode without write permission does not hinder
    // writing through this new descriptor.
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file.valid()) return unexpected(io(IoError::last_os_error()));

    CrcCountingWriter writer(file.get());
    if (entry.method == 0) {
      KESTRANO_TRY(copy_stored(writer, entry, position));
    } else if (entry.method == 8) {
      KESTRANO_TRY(inflate_entry(writer, entry, position));
    } else {
      return unexpected(FileError{"сжатие " + decimal(entry.method) + " — не deflate"});
    }
    // Bytes still in the writer's buffer are already counted in written() and crc32(). Without the
    // flush both checks below could pass while the file on disk is short.
    if (auto flushed = writer.flush(); !flushed) return unexpected(io(flushed.error()));
    if (writer.written() != entry.uncompressed_size) {
      return unexpected(length_mismatch(writer.written(), entry.uncompressed_size));
    }
    if (writer.crc32() != entry.crc32) return unexpected(FileError{"CRC-32 не сошёлся"});
    // The umask narrowed the mode that open was given.
    if (::fchmod(file.get(), mode) != 0) return unexpected(io(IoError::last_os_error()));
    return {};
  }

  Result<void, std::string> extract(const ZipEntry& entry) {
    auto segments = safe_segments(entry.name);
    if (!segments) return unexpected("в пакете путь «" + entry.name + "» — наружу папки или пустой");
    fs::path target = staging;
    for (std::string_view segment : *segments) target /= segment;

    // The top four bits of a Unix mode hold the file type: 0xA000 is a symbolic link and 0x4000 a
    // folder, so 0x41ED is a folder with mode 0755.
    std::uint32_t type = entry.unix_mode & 0xF000;
    // Tested before the folder case, so a link whose name ends in a slash is refused too.
    if (entry.has_unix_mode && type == 0xA000) {
      return unexpected("в пакете ссылка «" + entry.name + "» — такого в нём не бывает");
    }
    if ((entry.has_unix_mode && type == 0x4000) || entry.name.ends_with('/')) {
      return create_dir_with_mode(target);
    }

    // Lets a file come before its folder's entry, or without one. For a file at the top level the
    // parent is the staging folder itself.
    KESTRANO_TRY(create_dir_with_mode(target.parent_path()));
    // The mask drops the type and the setuid, setgid and sticky bits: 0x89ED, which is octal
    // 0104755, becomes 0755. Entries without a Unix mode get 0644.
    mode_t mode = entry.has_unix_mode ? static_cast<mode_t>(entry.unix_mode & 0777) : 0644;
    auto extracted = extract_file(entry, target, mode);
    if (!extracted) return unexpected(with_context(entry.name, extracted.error().text));
    return {};
  }
};

// Looks only at the direct children of staging. Children that are not bundles are passed over
// without an error, while zero bundles or more than one fail with the count in the message.
Result<fs::path, std::string> find_bundle(const fs::path& staging) {
  UniqueDir dir(::opendir(staging.c_str()));
  if (!dir) return unexpected(IoError::last_os_error().display());
  std::size_t count = 0;
  fs::path bundle;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name belongs to the directory stream and may be overwritten by the next readdir, so it
    // is copied into a path right away.
    fs::path candidate = staging / name;
    if (is_bundle_dir(candidate)) {
      ++count;
      bundle = std::move(candidate);
    }
  }
  dir.reset();
  if (count != 1) return unexpected("в пакете бандлов: " + decimal(count) + ", а нужен один");
  if (!bundle_is_complete(bundle)) return unexpected(std::string("бандл в пакете неполный"));
  // A package without Unix modes gives these files 0644, which could not be run; the mode is
  // therefore set whatever the entry said.
  for (const char* executable : {"kestrano", "kestrano-updater"}) {
    fs::path file = bundle / executable;
    if (::chmod(file.c_str(), 0755) != 0) {
      return unexpected(with_context(file.string(), IoError::last_os_error().display()));
    }
  }
  return bundle;
}

// Follows links, and any failure of stat counts as "not a regular file".
bool is_regular_at(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

Result<CentralEntry, std::string> parse_central_entry(std::span<const std::uint8_t> directory,
                                                      std::uint64_t offset) {
  const std::string cut_off = "центральный каталог оборван";
  // The previous record's lengths can push the offset past the directory. Treating that as nothing
  // left avoids an unsigned subtraction that would wrap to a huge number.
  std::uint64_t left = offset <= directory.size() ? directory.size() - offset : 0;
  if (left < 4) return unexpected(cut_off);
  const std::uint8_t* record = directory.data() + offset;
  if (read_u32(record) != central_signature) return unexpected(std::string("центральный каталог испорчен"));
  if (left < central_record_size) return unexpected(cut_off);
  std::uint64_t name_length = read_u16(record + 28);
  if (central_record_size + name_length > left) return unexpected(cut_off);

  CentralEntry result;
  ZipEntry& entry = result.entry;
  entry.name.assign(reinterpret_cast<const char*>(record + central_record_size), name_length);
  if (!is_valid_utf8(entry.name)) return unexpected(std::string("имя в пакете не UTF-8"));
  // Bit 0 of the flags marks an encrypted entry. The test follows the UTF-8 check because the
  // message quotes the name.
  if (read_u16(record + 8) & 1) return unexpected("«" + entry.name + "» зашифрован");

  std::uint32_t compressed = read_u32(record + 20);
  std::uint32_t uncompressed = read_u32(record + 24);
  std::uint32_t local_offset = read_u32(record + 42);
  constexpr std::uint32_t marker = 0xFFFFFFFF;
  // All ones in one of these fields means that the real value is kept in a zip64 extra field,
  // which this parser does not read.
  if (compressed == marker || uncompressed == marker || local_offset == marker) {
    return unexpected("«" + entry.name + "» — в zip64, такого пакета не бывает");
  }
  std::uint32_t attributes = read_u32(record + 38);
  entry.unix_mode = attributes >> 16;
  // The high byte of "version made by" names the host system, and 3 is Unix; 0x031E therefore
  // qualifies. A mode of 0 counts as absent, or the file would end up with no permissions at all.
  // Attributes of 0x81A40000 give mode 0x81A4, a regular file with 0644.
  entry.has_unix_mode = (read_u16(record + 4) >> 8) == 3 && entry.unix_mode != 0;
  entry.compressed_size = compressed;
  entry.uncompressed_size = uncompressed;
  entry.local_header_offset = local_offset;
  entry.crc32 = read_u32(record + 16);
  entry.method = read_u16(record + 10);
  // A record at 0 with a 20-byte name, 28 extra bytes and no comment puts the next one at 46 + 20
  // + 28 = 94. The sum may lie past the directory; the next call detects that.
  result.next_offset =
      offset + central_record_size + name_length + read_u16(record + 30) + read_u16(record + 32);
  return result;
}

Result<void, IoError> remove_dir_if_exists(const fs::path& path) {
  struct stat status;
  // lstat sees a link itself, so a dangling link at this path still counts as present.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return unexpected(IoError::last_os_error());
  }
  return remove_folder_tree(path);
}

Result<void, std::string> create_dir_with_mode(const fs::path& path) {
  auto created = create_dir_all(path);
  if (!created) return unexpected(with_context(path.string(), created.error().display()));
  // Sets 0755 on the last folder of the path even if it already existed, so a strict umask such as
  // 077 does not leave it at 0700. Parents made on the way keep what the umask allowed.
  if (::chmod(path.c_str(), 0755) != 0) {
    return unexpected(with_context(path.string(), IoError::last_os_error().display()));
  }
  return {};
}

bool is_bundle_dir(const fs::path& path) { return is_regular_at(path / "kestrano"); }

bool bundle_is_complete(const fs::path& bundle) {
  return is_regular_at(bundle / "kestrano") && is_regular_at(bundle / "kestrano-updater");
}

Result<fs::path, std::string> unpack_release(const fs::path& package, const fs::path& staging) {
  // Runs before the package is opened, so the package must not lie inside the staging folder. A
  // later failure leaves in staging whatever was extracted so far, until the next call clears it.
  if (auto removed = remove_dir_if_exists(staging); !removed) return unexpected(removed.error().display());
  if (auto created = create_dir_all(staging); !created) return unexpected(created.error().display());

  UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return unexpected(with_context(package.string(), IoError::last_os_error().display()));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return unexpected(IoError::last_os_error().display());
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

  const std::string not_zip = "не zip: нет конца центрального каталога";
  // Also guarantees that the window holds at least 22 bytes, which the subtraction that starts the
  // search relies on.
  if (size < end_record_size) return unexpected(not_zip);
  const std::size_t window_size = static_cast<std::size_t>(std::min(size, end_search_window));
  std::vector<std::uint8_t> window(window_size);
  if (auto read = read_exact_at(fd.get(), window.data(), window_size, size - window_size); !read) {
    return unexpected(read.error().display());
  }
  // The comment must run exactly to the end of the file, which rules out signature-like bytes
  // inside a comment and any bytes after the archive.
  const std::uint8_t* end = nullptr;
  // Searches from the last possible position back to 0, since the decrement happens before the
  // body. A 22-byte window starts with p at 1 and tests position 0 only. A record with a 5-byte
  // comment matches when p + 22 + 5 equals the window size.
  for (std::size_t p = window_size - end_record_size + 1; p-- > 0;) {
    const std::uint8_t* candidate = window.data() + p;
    if (read_u32(candidate) == end_signature &&
        p + end_record_size + read_u16(candidate + 20) == window_size) {
      end = candidate;
      break;
    }
  }
  if (end == nullptr) return unexpected(not_zip);

  if (read_u16(end + 4) != 0 || read_u16(end + 6) != 0)
    return unexpected(std::string("zip из нескольких частей"));
  const std::uint16_t total = read_u16(end + 10);
  const std::uint32_t directory_size = read_u32(end + 12);
  const std::uint32_t directory_offset = read_u32(end + 16);
  if (total == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    return unexpected(std::string("zip64 — такого пакета не бывает"));
  }
  // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and
  // pass. The check also keeps the directory buffer no larger than the package.
  if (std::uint64_t{directory_offset} + directory_size > size) {
    return unexpected(std::string("центральный каталог за концом файла"));
  }

  std::vector<std::uint8_t> directory(directory_size);
  if (auto read = read_exact_at(fd.get(), directory.data(), directory.size(), directory_offset); !read) {
    return unexpected(read.error().display());
  }
  std::vector<ZipEntry> entries;
  // The declared count is not trusted for the allocation: 60000 entries claimed by a 92-byte
  // directory reserve room for 92 / 46 = 2.
  entries.reserve(std::min<std::size_t>(total, directory.size() / central_record_size));
  std::uint64_t offset = 0;
  for (std::uint16_t i = 0; i < total; ++i) {
    CentralEntry parsed = KESTRANO_TRY(parse_central_entry(directory, offset));
    if (parsed.entry.local_header_offset + parsed.entry.compressed_size > size) {
      return unexpected("«" + parsed.entry.name + "» — за концом файла");
    }
    offset = parsed.next_offset;
    entries.push_back(std::move(parsed.entry));
  }
  directory = {};
  if (entries.empty()) return unexpected(std::string("пакет пуст"));

  {
    Extractor extractor{fd.get(), staging};
    for (const ZipEntry& entry : entries) KESTRANO_TRY(extractor.extract(entry));
  }
  fd.reset();
  return find_bundle(staging);
}

Result<std::size_t, IoError> CrcCountingWriter::write_some(std::span<const std::uint8_t> bytes) {
  // Emptying the buffer first keeps the bytes in order, because a large block then goes straight
  // to the file. If the flush fails, none of the new bytes have been accepted.
  if (buffered_ + bytes.size() > buffer_size) KESTRANO_TRY(flush());
  if (bytes.size() >= buffer_size) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return unexpected(IoError::last_os_error());
    // May be fewer bytes than given. Short and interrupted writes are left to crc_counting_write,
    // which loops.
    return static_cast<std::size_t>(n);
  }
  std::memcpy(buffer_ + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return bytes.size();
}

Result<void, IoError> CrcCountingWriter::flush() {
  std::size_t done = 0;
  Result<void, IoError> result;
  while (done < buffered_) {
    ssize_t n = ::write(fd_, buffer_ + done, buffered_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = unexpected(IoError::last_os_error());
      break;
    }
    if (n == 0) {
      result = unexpected(IoError::custom("failed to write the buffered data"));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Whatever the file did not take stays buffered for a later attempt.
  std::memmove(buffer_, buffer_ + done, buffered_ - done);
  // If the file took 60 of 100 buffered bytes before an error, the other 40 now sit at the front
  // and the count is 40, so a repeated flush writes nothing twice.
  buffered_ -= done;
  return result;
}

Result<void, IoError> crc_counting_write(CrcCountingWriter& writer, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto accepted = writer.write_some(bytes);
    if (!accepted) {
      // An interrupted attempt accepted nothing, so the same bytes are offered again, with count
      // and checksum unchanged.
      if (accepted.error().is_interrupted()) continue;
      return unexpected(accepted.error());
    }
    // Without this, a writer that accepts nothing would keep the loop running forever.
    if (*accepted == 0) return unexpected(IoError::custom("failed to write whole buffer"));
    std::span<const std::uint8_t> piece = bytes.first(*accepted);
    // Only the accepted piece enters the checksum and the count. Using the whole span would
    // include the remainder again on the next round.
    writer.crc32_ = static_cast<std::uint32_t>(::crc32_z(writer.crc32_, piece.data(), piece.size()));
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The count stops at the largest value instead of wrapping, so a huge total cannot look like a
    // small one.
    writer.written_ = max - writer.written_ < piece.size() ? max : writer.written_ + piece.size();
    bytes = bytes.subspan(*accepted);
  }
  return {};
}

}  // namespace kestrano
