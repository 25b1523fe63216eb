#include "provider/http_client.h"

#include "provider/text_util.h"

namespace quillmar::provider {

const base::Error ErrBodyClosed = base::New("http: read on closed response body");

void HttpHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return EqualFoldAscii(field.first, name); });
}

std::string HttpHeaders::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualFoldAscii(key, name)) return value;
  }
  return {};
}

bool HttpHeaders::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (EqualFoldAscii(field.first, name)) return true;
  }
  return false;
}

base::Result<std::string> ReadBody(HttpBody& body, size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  while (out.size() < limit) {
    size_t want = std::min(sizeof(buffer), limit - out.size());
    base::Result<size_t> n = body.Read(std::span<char>(buffer, want));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace quillmar::provider
