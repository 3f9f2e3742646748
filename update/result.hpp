#pragma once
// Failures are values: every fallible operation returns tl::expected<T, E>. Only the members that
// std::expected also has are used (has_value, value, error, and_then, transform, or_else), so a
// later move to the standard type is a rename.
#include <tl/expected.hpp>

namespace kestrano {

template <class T, class E>
using Result = tl::expected<T, E>;

using tl::unexpected;

namespace detail {
// The value KESTRANO_TRY yields: the held value, or nothing for Result<void, E>.
template <class T, class E>
T try_value(tl::expected<T, E>&& result) {
  return std::move(result).value();
}
template <class E>
void try_value(tl::expected<void, E>&&) {}
}  // namespace detail

}  // namespace kestrano

// KESTRANO_TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value (nothing for Result<void, E>). A GCC/Clang statement expression,
// marked __extension__ so that -Wpedantic accepts it.
#define KESTRANO_TRY(expr)                                                                                   \
  __extension__({                                                                                            \
    auto&& kestrano_try_result_ = (expr);                                                                    \
    if (!kestrano_try_result_.has_value()) return ::tl::unexpected(std::move(kestrano_try_result_).error()); \
    ::kestrano::detail::try_value(std::move(kestrano_try_result_));                                          \
  })
