// The library's failure kinds and how a failure becomes a C result code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "tavrin_capture.h"

namespace tavrin::capture {

// Raw values are part of the C contract: the result code of a failure of this kind is raw + 1.
// Raw value 5 (result code 6) stays reserved and unused: no failure of this library has it.
enum class CaptureFailure : std::uint8_t {
  permission = 0,
  missing_window = 1,
  busy = 2,
  failed = 3,
  microphone = 4,
};

// A failed operation: its kind when it is one of ours (nullopt for a foreign error such as an
// FFmpeg or system failure), and a text for logs.
struct CaptureError {
  std::optional<CaptureFailure> failure;
  std::string message;
};

template <typename T = void>
using Result = std::expected<T, CaptureError>;

inline std::unexpected<CaptureError> fail(CaptureFailure kind, std::string message = {}) {
  return std::unexpected(CaptureError{kind, std::move(message)});
}
inline std::unexpected<CaptureError> foreign_error(std::string message) {
  return std::unexpected(CaptureError{std::nullopt, std::move(message)});
}

// Whether a failure is a refused permission. Only the backend knows, and it says so by the kind;
// a foreign error never is one, whatever its text says.
inline bool refused_permission(const CaptureError& error) {
  return error.failure == CaptureFailure::permission;
}

// 0 for success, raw + 1 for one of our failures, TAVRIN_FAILED for anything else.
inline std::int32_t result_code(const CaptureError& error) {
  if (error.failure) return static_cast<std::int32_t>(*error.failure) + 1;
  return TAVRIN_FAILED;
}
inline std::int32_t result_code(const Result<>& result) {
  return result ? TAVRIN_OK : result_code(result.error());
}

static_assert(static_cast<int>(CaptureFailure::permission) + 1 == TAVRIN_PERMISSION_MISSING);
static_assert(static_cast<int>(CaptureFailure::missing_window) + 1 == TAVRIN_WINDOW_GONE);
static_assert(static_cast<int>(CaptureFailure::busy) + 1 == TAVRIN_BUSY);
static_assert(static_cast<int>(CaptureFailure::failed) + 1 == TAVRIN_FAILED);
static_assert(static_cast<int>(CaptureFailure::microphone) + 1 == TAVRIN_MICROPHONE_UNSUPPORTED);

}  // namespace tavrin::capture
