// The header fields of an HTTP request or reply, kept in the order given.
// Names compare case-insensitively (ASCII), as HTTP defines them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::http {

class Headers {
 public:
  // Appends a field, keeping any of the same name.
  void Add(std::string name, std::string value);
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first value of the name; "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace quillmar::http
