#pragma once
// Renames that put one folder in the place of another in a single step where the file system
// offers that, so that no reader and no crash ever finds the place empty or half filled.
//
// Thread: any; plain system calls on the given paths, nothing shared.
#include <cstdint>
#include <filesystem>

#include "update/io_error.hpp"
#include "update/result.hpp"

namespace kestrano {

enum class Exchange : std::uint8_t {
  exchanged,  // `a` and `b` have traded places
  refused,    // the file system offers no exchange; nothing has changed
};

// Swaps the entries at `a` and `b` (both must exist; a folder may trade with a file or a link) in
// one step: afterwards `a` names what `b` named and `b` what `a` named. Refused (EINVAL, ENOSYS,
// EOPNOTSUPP: file systems such as FUSE ones without the call) comes back as `refused`, every other
// failure as its errno (ENOENT when either entry is missing).
[[nodiscard]] Result<Exchange, IoError> exchange_entries(const std::filesystem::path& a,
                                                         const std::filesystem::path& b);

// Renames `from` to `to` and fails with EEXIST when something is at `to` already. Where the file
// system refuses that kind of rename, a plain rename is made instead, which would replace a file or
// an empty folder that appeared at `to` in between. Errors: the errno of the rename.
[[nodiscard]] Result<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace kestrano
