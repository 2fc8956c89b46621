// The one rule of every exported C function: no exception crosses it. `cBoundary` runs the
// body of an export; an exception it throws (out of memory, a failing library call) is
// reported on the debug channel, named after the export, and the export answers `failed`.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/debug.h"

namespace platform {

/// Reports an exception caught at the export `name` on the debug channel. Call from a catch block.
inline void reportBoundaryException(const char* library, const char* name) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    debugPrintf("%s: %s: %s\n", library, name, e.what());
  } catch (...) {
    debugPrintf("%s: %s: unknown exception\n", library, name);
  }
}

/// Runs `body()` and answers its result, or `failed` when it throws.
template <class Body, class Result = std::invoke_result_t<Body&>>
  requires(!std::is_void_v<Result>)
Result cBoundary(const char* library, const char* name, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    reportBoundaryException(library, name);
    return failed;
  }
}

/// The same for an export without a result.
template <class Body>
  requires std::is_void_v<std::invoke_result_t<Body&>>
void cBoundary(const char* library, const char* name, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    reportBoundaryException(library, name);
  }
}

}  // namespace platform
