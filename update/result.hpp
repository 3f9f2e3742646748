#pragma once
// Failures are values: every fallible operation returns tl::expected<T, E>. Only the members that
// std::expected also has are used (has_value, value, error, and_then, transform, or_else), so a
// later move to the standard type is a rename.
#include <tl/expected.hpp>

namespace kestrano {

template <class T, class E>
using Result = tl::expected<T, E>;

using tl::unexpected;

}  // namespace kestrano

// KESTRANO_TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value (nothing for Result<void, E>). A GCC/Clang statement expression.
#define KESTRANO_TRY(expr)                                                \
  ({                                                                      \
    auto&& kestrano_try_result_ = (expr);                                 \
    if (!kestrano_try_result_.has_value())                                \
      return ::tl::unexpected(std::move(kestrano_try_result_).error());   \
    std::move(kestrano_try_result_).value();                              \
  })
