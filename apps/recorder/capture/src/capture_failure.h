// The library's failure kinds and how a failure becomes a C result code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::capture {

// Raw values are part of the C contract: the result code of a failure of this kind is raw + 1.
enum class CaptureFailure : std::uint8_t {
  permission = 0,
  missing_window = 1,
  busy = 2,
  failed = 3,
  microphone = 4,
  too_short = 5,  // kept for the contract; nothing produces it
};

// A failed operation: its kind when it is one of ours (nullopt for a foreign error such as an
// FFmpeg or system failure), and a text for logs and for the permission test.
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

// 0 for success, raw + 1 for one of our failures, 4 for anything else.
inline std::int32_t result_code(const CaptureError& error) {
  if (error.failure) return static_cast<std::int32_t>(*error.failure) + 1;
  return 4;
}
inline std::int32_t result_code(const Result<>& result) {
  return result ? 0 : result_code(result.error());
}

}  // namespace tavrin::capture
