// The record a writing tool makes of a file write before it writes, so that
// after an interruption the write can be verified instead of repeated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::tool {

inline constexpr int64_t kFileWriteIntentVersion = 1;

// JSON keys: "version", "path", "host", "transport_id" (left out when
// empty), "route", "resolved_path", "before", "after", "encoding",
// "existed".
struct FileWriteIntent {
  int64_t Version = kFileWriteIntentVersion;
  std::string Path;  // as the tool received it
  std::string Host;  // the machine's host name
  // Identity of the file overlay that carried the write, if any.
  std::string TransportId;
  std::string Route;  // "disk" or "overlay"
  std::string ResolvedPath;
  // Lower-case hex SHA-256 of the file text before and after the write.
  std::string Before;
  std::string After;
  // The file's text encoding kind as a decimal number ("0" plain UTF-8).
  std::string Encoding;
  bool Existed = false;

  bool operator==(const FileWriteIntent&) const = default;
};

// Whether a write recorded before an interruption landed.
enum class WriteVerification : std::uint8_t {
  kUnknown,
  kSatisfied,  // the file holds the text recorded as after the write
  kUnchanged,  // it still holds the text from before
  kConflict,   // it holds something else
};

// "unknown", "satisfied", "unchanged" or "conflict".
std::string_view WriteVerificationName(WriteVerification verification);

[[nodiscard]] base::Result<std::string> EncodeWriteIntent(const FileWriteIntent& intent);

// The decoded record, and whether it is usable: it decoded, its version is
// 1 and Path, Host and After are set. The fields decoded are filled either
// way.
struct DecodedWriteIntent {
  FileWriteIntent Intent;
  bool Usable = false;
};
DecodedWriteIntent DecodeWriteIntent(std::string_view json);

}  // namespace quillmar::tool
