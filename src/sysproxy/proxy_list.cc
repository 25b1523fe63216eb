#include "sysproxy/proxy_list.h"

#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::sysproxy {
namespace {

// Pieces of a list split at blanks, tabs, line breaks and semicolons.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    bool separator = i == list.size() || list[i] == ' ' || list[i] == '\t' || list[i] == '\r' ||
                     list[i] == '\n' || list[i] == ';';
    if (!separator) continue;
    if (i > start) pieces.push_back(list.substr(start, i - start));
    start = i + 1;
  }
  return pieces;
}

}  // namespace

std::optional<urlutil::Url> HostProxyUrl(std::string_view entry) {
  std::string_view rest = base::TrimSpace(entry);
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) rest = rest.substr(sep + 3);
  if (rest.empty()) return std::nullopt;
  urlutil::Url url;
  url.Scheme = "http";
  url.Host = std::string(rest);
  return url;
}

std::optional<urlutil::Url> ParseProxyList(std::string_view list, std::string_view scheme) {
  std::optional<std::string_view> first_plain;
  for (std::string_view piece : SplitList(list)) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (!first_plain) first_plain = piece;
      continue;
    }
    if (base::EqualFoldAscii(piece.substr(0, eq), scheme))
      return HostProxyUrl(piece.substr(eq + 1));
  }
  if (first_plain) return HostProxyUrl(*first_plain);
  return std::nullopt;
}

bool Bypassed(std::string_view host, std::string_view list) {
  std::string name = base::ToLower(base::TrimSpace(host));
  if (name.empty()) return false;
  for (std::string_view piece : SplitList(list)) {
    std::string rule = base::ToLower(piece);
    if (rule == "<local>") {
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    if (!rule.empty() && rule[0] == '*') {
      if (name.ends_with(std::string_view(rule).substr(1))) return true;
      continue;
    }
    if (name == rule) return true;
  }
  return false;
}

}  // namespace quillmar::sysproxy
