// Reading the JSON form of the cost records: typed fields of an object with
// the usual decoding rules (unknown keys ignored, null and absent keys leave
// the zero value, a value of the wrong type is an error naming the key).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillmar::billing::detail {

// "object", "string", "number", ... for error texts.
std::string_view JsonTypeName(const nlohmann::json& value);

class JsonObjectReader {
 public:
  // Fails unless value is an object or null (which reads as an empty object).
  [[nodiscard]] static base::Result<JsonObjectReader> Open(const nlohmann::json& value);

  // The value of key, or nullptr when it is absent or null.
  const nlohmann::json* Find(std::string_view key) const;

  [[nodiscard]] base::Result<void> String(std::string_view key, std::string* out) const;
  [[nodiscard]] base::Result<void> Bool(std::string_view key, bool* out) const;
  [[nodiscard]] base::Result<void> Int(std::string_view key, std::int64_t* out) const;
  [[nodiscard]] base::Result<void> Double(std::string_view key, double* out) const;
  // An RFC 3339 text.
  [[nodiscard]] base::Result<void> Time(std::string_view key, base::WallTime* out) const;

 private:
  explicit JsonObjectReader(const nlohmann::json* object) : object_(object) {}
  const nlohmann::json* object_;  // nullptr for null
};

// The first failed read, or success. Every read has run by then.
[[nodiscard]] base::Result<void> FirstFailure(std::initializer_list<base::Result<void>> reads);

// "field %q: cause".
base::Error FieldError(std::string_view key, const base::Error& cause);

}  // namespace quillmar::billing::detail
