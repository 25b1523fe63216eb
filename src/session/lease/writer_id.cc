#include "session/lease/writer_id.h"

#include <unistd.h>

#include <climits>

#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::session::lease {
namespace detail {

std::string FormatWriterId(std::string_view host, long pid, std::string_view random_hex) {
  std::string_view trimmed = base::TrimSpace(host);
  std::string name;
  if (trimmed.empty()) {
    name = "unknown-host";
  } else {
    for (size_t at = 0; at < trimmed.size();) {
      const unsigned char c = static_cast<unsigned char>(trimmed[at]);
      if (c < 0x80) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        name.push_back(kept ? static_cast<char>(c) : '-');
        ++at;
        continue;
      }
      name.push_back('-');
      at += std::max<size_t>(1, base::DecodeRune(trimmed.substr(at)).Size);
    }
  }
  return name + "-" + std::to_string(pid) + "-" + std::string(random_hex);
}

}  // namespace detail

std::string NewSessionWriterId() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return detail::FormatWriterId(host, static_cast<long>(::getpid()), base::RandomHex(8));
}

const std::string& ProcessWriterId() {
  static const std::string kId = NewSessionWriterId();
  return kId;
}

}  // namespace quillmar::session::lease
