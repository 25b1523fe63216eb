#include "http/headers.h"

#include <algorithm>

#include "base/ascii.h"

namespace quillmar::http {

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return base::EqualFoldAscii(field.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (base::EqualFoldAscii(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(fields_,
                             [&](const auto& field) { return base::EqualFoldAscii(field.first, name); });
}

}  // namespace quillmar::http
