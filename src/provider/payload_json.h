// Decoding one streamed event payload as JSON. A syntax error keeps the byte
// offset where the text stopped making sense, so a stream reader can tell a
// payload cut short (the offset reaches its end) from a malformed one.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quillmar::provider {

// Text that is not one well-formed JSON value.
class JsonSyntaxError : public base::ErrorBase {
 public:
  JsonSyntaxError(std::string message, size_t offset)
      : message_(std::move(message)), Offset(offset) {}
  // The parser's description of the error.
  std::string Message() const override { return message_; }

 private:
  std::string message_;

 public:
  // Bytes of the text read before the error; the text's length when the
  // text ended before the value was complete.
  size_t Offset = 0;
};

// Parses text as one JSON value. Invalid UTF-8 inside strings becomes U+FFFD
// rather than failing. Fails with a JsonSyntaxError.
[[nodiscard]] base::Result<nlohmann::json> ParsePayloadJson(std::string_view text);

}  // namespace quillmar::provider
