/*
 * Turns a JSON body into a Latest record with its nested Release and Required. read_latest()
 * creates one JsonReader and passes it by reference through every level, so a nested record
 * continues where the outer one stopped. Each record may come as an object or as an array, and
 * both forms use the same field switch, except that a Release array reads its last element
 * separately. The switch index is the position in the record's key table, so table, cases and
 * array order must change together. A failure text from any level ends the whole read.
 */
#include "update/records.hpp"

#include <array>
#include <bitset>
#include <utility>

namespace kestrano {
namespace {

// For fields that may be null; a bare read_string() refuses null as a wrong type.
Result<std::optional<std::string>, std::string> read_optional_string(JsonReader& reader) {
  if (KESTRANO_TRY(reader.take_null())) return std::optional<std::string>{};
  return std::optional<std::string>(KESTRANO_TRY(reader.read_string()));
}

Result<std::optional<std::uint64_t>, std::string> read_optional_u64(JsonReader& reader) {
  if (KESTRANO_TRY(reader.take_null())) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(KESTRANO_TRY(reader.read_u64()));
}

// The keys of a Release in declared order; the array form uses the same positions.
constexpr std::array<std::string_view, 13> release_keys = {
    "id",           "version", "build",  "platform",  "arch", "channel", "notes",
    "published_at", "size",    "sha256", "signature", "url",  "install",
};
// Positions with a default: notes, published_at, url, install.
constexpr std::bitset<13> release_defaults{(1u << 6) | (1u << 7) | (1u << 11) | (1u << 12)};

// The reader must stand before the value. Callers keep `index` within release_keys, so the default
// case means position 12, install.
Result<void, std::string> read_release_field(JsonReader& reader, Release& release, std::size_t index) {
  switch (index) {
    case 0:
      release.id = KESTRANO_TRY(reader.read_string());
      break;
    case 1:
      release.version = KESTRANO_TRY(reader.read_string());
      break;
    case 2:
      release.build = KESTRANO_TRY(reader.read_u64());
      break;
    case 3:
      release.platform = KESTRANO_TRY(reader.read_string());
      break;
    case 4:
      release.arch = KESTRANO_TRY(reader.read_string());
      break;
    case 5:
      release.channel = KESTRANO_TRY(reader.read_string());
      break;
    case 6:
      // A missing `notes` is accepted but a null one is not, unlike published_at and url.
      release.notes = KESTRANO_TRY(reader.read_string());
      break;
    case 7:
      release.published_at = KESTRANO_TRY(read_optional_string(reader));
      break;
    case 8:
      release.size = KESTRANO_TRY(reader.read_u64());
      break;
    case 9:
      release.sha256 = KESTRANO_TRY(reader.read_string());
      break;
    case 10:
      release.signature = KESTRANO_TRY(reader.read_string());
      break;
    case 11:
      release.url = KESTRANO_TRY(read_optional_string(reader));
      break;
    default:
      // An unknown word is not an error here; it becomes InstallMode::Other.
      release.install = install_mode_from_text(KESTRANO_TRY(reader.read_string()));
      break;
  }
  return {};
}

std::string duplicate(const JsonReader& reader, std::string_view key) {
  return reader.fail("duplicate field `" + std::string(key) + "`");
}

std::string missing(const JsonReader& reader, std::string_view key) {
  return reader.fail("missing field `" + std::string(key) + "`");
}

std::string invalid_length(const JsonReader& reader, std::size_t count, std::string_view expected) {
  return reader.fail("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

// Elements beyond a record's last field: they are counted (each must still be well-formed) so
// that the message names the array's real length.
std::string too_long(JsonReader& reader, bool& first, std::size_t fields, std::string_view expected) {
  // Entered after next_element() has answered true, so an unread element is waiting and
  // skip_value() must come first. For a Release array of 14, `count` starts at 13, becomes 14
  // after the skip, and the message says "invalid length 14".
  std::size_t count = fields;
  for (;;) {
    auto skipped = reader.skip_value();
    if (!skipped) return skipped.error();
    ++count;
    auto more = reader.next_element(first);
    if (!more) return more.error();
    if (!*more) return invalid_length(reader, count, expected);
  }
}

// The object form shared by all three records: members in any order, unknown keys skipped with
// their values, a known key seen twice refused before its second value. Returns the keys seen.
template <std::size_t N, class ReadField>
Result<std::bitset<N>, std::string> read_members(JsonReader& reader,
                                                 const std::array<std::string_view, N>& keys,
                                                 ReadField read_field) {
  KESTRANO_TRY(reader.open());
  std::bitset<N> seen;
  bool first = true;
  while (auto key = KESTRANO_TRY(reader.next_key(first))) {
    // `index` ends at N when no key matches. Such keys are not recorded in `seen`, so an unknown
    // key may repeat.
    std::size_t index = 0;
    while (index < N && keys[index] != *key) ++index;
    if (index == N) {
      KESTRANO_TRY(reader.colon());
      KESTRANO_TRY(reader.skip_value());
      continue;
    }
    // Checked before colon(), so the reported position is right after the repeated key.
    if (seen[index]) return unexpected(duplicate(reader, keys[index]));
    seen[index] = true;
    KESTRANO_TRY(reader.colon());
    KESTRANO_TRY(read_field(index));
  }
  return seen;
}

Result<Release, std::string> release_object(JsonReader& reader) {
  Release release;
  const auto seen = KESTRANO_TRY(read_members(
      reader, release_keys, [&](std::size_t index) { return read_release_field(reader, release, index); }));
  // Runs once the closing brace is consumed, because members may come in any order. With several
  // fields absent, the first in declared order is named.
  for (std::size_t index = 0; index < release_keys.size(); ++index) {
    if (!seen[index] && !release_defaults[index]) return unexpected(missing(reader, release_keys[index]));
  }
  return release;
}

constexpr std::string_view release_array_name = "struct Release with 13 elements";

Result<Release, std::string> release_array(JsonReader& reader) {
  KESTRANO_TRY(reader.open());
  Release release;
  bool first = true;
  // The loop covers positions 0 to 11; install, the last, is read after it through
  // read_install_mode_element().
  constexpr std::size_t install_index = 12;
  for (std::size_t index = 0; index < install_index; ++index) {
    if (!KESTRANO_TRY(reader.next_element(first))) {
      // A short array is accepted only if all the positions left have defaults. Ending after 11
      // elements leaves url and install, which is fine; ending after 10 also leaves signature, so
      // it fails with "invalid length 10".
      for (std::size_t rest = index; rest < release_keys.size(); ++rest) {
        if (!release_defaults[rest]) return unexpected(invalid_length(reader, index, release_array_name));
      }
      return release;
    }
    KESTRANO_TRY(read_release_field(reader, release, index));
  }
  const auto mode = KESTRANO_TRY(read_install_mode_element(reader, first));
  // None means the array ended after 12 elements, and install keeps its default.
  if (!mode) return release;
  release.install = *mode;
  if (KESTRANO_TRY(reader.next_element(first))) {
    return unexpected(too_long(reader, first, release_keys.size(), release_array_name));
  }
  return release;
}

constexpr std::array<std::string_view, 3> required_keys = {"after", "calls", "download"};

// As in read_release_field(), the default case stands for the last key, here download.
// Unrecognised words for calls and download are stored as false.
Result<void, std::string> read_required_field(JsonReader& reader, Required& required, std::size_t index) {
  switch (index) {
    case 0:
      required.after = KESTRANO_TRY(reader.read_u64());
      break;
    case 1:
      required.calls = calls_from_text(KESTRANO_TRY(reader.read_string()));
      break;
    default:
      required.download = download_from_text(KESTRANO_TRY(reader.read_string()));
      break;
  }
  return {};
}

// The set of keys seen is dropped because no member is mandatory: `{}` gives a Required with its
// default values.
Result<Required, std::string> required_object(JsonReader& reader) {
  Required required;
  KESTRANO_TRY(read_members(reader, required_keys,
                            [&](std::size_t index) { return read_required_field(reader, required, index); }));
  return required;
}

Result<Required, std::string> required_array(JsonReader& reader) {
  KESTRANO_TRY(reader.open());
  Required required;
  bool first = true;
  for (std::size_t index = 0; index < required_keys.size(); ++index) {
    // The array may end at any point, even at once; the fields not reached keep their defaults.
    if (!KESTRANO_TRY(reader.next_element(first))) return required;
    KESTRANO_TRY(read_required_field(reader, required, index));
  }
  if (KESTRANO_TRY(reader.next_element(first))) {
    return unexpected(too_long(reader, first, required_keys.size(), "struct Required with 3 elements"));
  }
  return required;
}

constexpr std::array<std::string_view, 3> latest_keys = {"release", "check_after", "required"};

// Release and required go back through the public readers, so each may be null, an object or an
// array whatever the form of the enclosing Latest.
Result<void, std::string> read_latest_field(JsonReader& reader, Latest& latest, std::size_t index) {
  switch (index) {
    case 0:
      latest.release = KESTRANO_TRY(read_release(reader));
      break;
    case 1:
      latest.check_after = KESTRANO_TRY(read_optional_u64(reader));
      break;
    default:
      latest.required = KESTRANO_TRY(read_required(reader));
      break;
  }
  return {};
}

// No key is demanded here, so an object without `release` is accepted.
Result<Latest, std::string> latest_object(JsonReader& reader) {
  Latest latest;
  KESTRANO_TRY(read_members(reader, latest_keys,
                            [&](std::size_t index) { return read_latest_field(reader, latest, index); }));
  return latest;
}

constexpr std::string_view latest_array_name = "struct Latest with 3 elements";

Result<Latest, std::string> latest_array(JsonReader& reader) {
  KESTRANO_TRY(reader.open());
  Latest latest;
  bool first = true;
  for (std::size_t index = 0; index < latest_keys.size(); ++index) {
    if (!KESTRANO_TRY(reader.next_element(first))) {
      // The array form needs its first element, though that may be null: `[]` fails with "invalid
      // length 0", while `[null]` is read and the other two fields keep their defaults.
      if (index == 0) return unexpected(invalid_length(reader, 0, latest_array_name));
      return latest;
    }
    KESTRANO_TRY(read_latest_field(reader, latest, index));
  }
  if (KESTRANO_TRY(reader.next_element(first))) {
    return unexpected(too_long(reader, first, latest_keys.size(), latest_array_name));
  }
  return latest;
}

}  // namespace

// The match is exact, so a different case or extra spaces also give Other.
InstallMode install_mode_from_text(std::string text) {
  if (text == "button") return InstallMode::Button;
  if (text == "start") return InstallMode::Start;
  return InstallMode::Other;
}

// True for this one word; any other text counts as false rather than as an error.
bool calls_from_text(std::string text) { return text == "wait"; }

bool download_from_text(std::string text) { return text == "ready"; }

// None reports that the array has ended, and its bracket is then consumed, so the caller must not
// ask for another element. An element that is present must be a string; null is refused.
Result<std::optional<InstallMode>, std::string> read_install_mode_element(JsonReader& reader, bool& first) {
  if (!KESTRANO_TRY(reader.next_element(first))) return std::optional<InstallMode>{};
  return std::optional<InstallMode>(install_mode_from_text(KESTRANO_TRY(reader.read_string())));
}

Result<std::optional<Release>, std::string> read_release(JsonReader& reader) {
  // The end of the text becomes NUL, which matches no case, so it falls through to wrong_type()
  // and is reported as EOF.
  switch (reader.peek().value_or('\0')) {
    case 'n':
      if (KESTRANO_TRY(reader.take_null())) return std::optional<Release>{};
      break;
    case '{':
      return std::optional<Release>(KESTRANO_TRY(release_object(reader)));
    case '[':
      return std::optional<Release>(KESTRANO_TRY(release_array(reader)));
  }
  // Anything but null, an object or an array ends here and is named in the message, for example
  // "integer `5`".
  return unexpected(reader.wrong_type(expecting_release));
}

Result<std::optional<Required>, std::string> read_required(JsonReader& reader) {
  switch (reader.peek().value_or('\0')) {
    case 'n':
      if (KESTRANO_TRY(reader.take_null())) return std::optional<Required>{};
      break;
    case '{':
      return std::optional<Required>(KESTRANO_TRY(required_object(reader)));
    case '[':
      return std::optional<Required>(KESTRANO_TRY(required_array(reader)));
  }
  return unexpected(reader.wrong_type(expecting_required));
}

Result<Latest, std::string> read_latest(std::string_view body) {
  JsonReader reader(body);
  Latest latest;
  // Null is not accepted at the top level, unlike for the nested records; it reaches the default
  // case as a wrong type.
  switch (reader.peek().value_or('\0')) {
    case '{':
      latest = KESTRANO_TRY(latest_object(reader));
      break;
    case '[':
      latest = KESTRANO_TRY(latest_array(reader));
      break;
    default:
      return unexpected(reader.wrong_type(expecting_latest));
  }
  // Must come before the record is returned: a well-formed record followed by anything but white
  // space fails as a whole.
  KESTRANO_TRY(reader.finish());
  return latest;
}

}  // namespace kestrano
