#include "netclient/no_proxy.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/text.h"

namespace quillmar::netclient {
namespace {

// host and port of "host:port" or "[v6]:port"; nothing when there is no
// port part.
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    return true;
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return true;
}

bool InPrefix(const IpAddress& ip, const IpAddress& net, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::optional<IpAddress> ParseIp(std::string_view text) {
  std::string s(text);
  IpAddress ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = 0xff;
    ip[11] = 0xff;
    std::memcpy(&ip[12], &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IpAddress& ip) {
  static constexpr IpAddress kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127};
  static constexpr IpAddress kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return InPrefix(ip, kMapped, 104) || ip == kV6Loopback;
}

NoProxyRules::NoProxyRules(std::string_view list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry = base::ToLower(base::TrimSpace(
        list.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") {
      all_ = true;
      return;
    }
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      std::optional<IpAddress> net = ParseIp(std::string_view(entry).substr(0, slash));
      std::string_view bits_text = std::string_view(entry).substr(slash + 1);
      int bits = 0;
      bool digits = !bits_text.empty() && bits_text.size() <= 3;
      for (char c : bits_text) {
        if (c < '0' || c > '9')
          digits = false;
        else
          bits = bits * 10 + (c - '0');
      }
      bool v4 = net && InPrefix(*net, IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96) &&
                entry.find(':') == std::string::npos;
      if (net && digits && bits <= (v4 ? 32 : 128)) {
        ip_rules_.push_back({*net, v4 ? bits + 96 : bits, ""});
      }
      continue;
    }
    std::string_view host = entry;
    std::string_view port;
    std::string_view split_host, split_port;
    if (SplitHostPort(entry, split_host, split_port)) {
      if (split_host.empty()) continue;  // a port without a host: malformed
      host = split_host;
      port = split_port;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (std::optional<IpAddress> ip = ParseIp(host)) {
      ip_rules_.push_back({*ip, 128, std::string(port)});
      continue;
    }
    if (host.empty()) continue;
    if (host.starts_with("*.")) host.remove_prefix(1);
    DomainRule rule;
    rule.Port = std::string(port);
    if (host[0] != '.') {
      rule.MatchHost = true;
      rule.Suffix = "." + std::string(host);
    } else {
      rule.Suffix = std::string(host);
    }
    domain_rules_.push_back(std::move(rule));
  }
}

bool NoProxyRules::UseProxy(std::string_view host, std::string_view port) const {
  std::string name = base::ToLower(base::TrimSpace(host));
  if (name == "localhost") return false;
  std::optional<IpAddress> ip = ParseIp(name);
  if (ip && IsLoopback(*ip)) return false;
  if (all_) return false;
  if (ip) {
    for (const IpRule& rule : ip_rules_) {
      if (InPrefix(*ip, rule.Ip, rule.PrefixBits) && (rule.Port.empty() || rule.Port == port)) {
        return false;
      }
    }
  }
  for (const DomainRule& rule : domain_rules_) {
    bool matches = name.ends_with(rule.Suffix) ||
                   (rule.MatchHost && name == std::string_view(rule.Suffix).substr(1));
    if (matches && (rule.Port.empty() || rule.Port == port)) return false;
  }
  return true;
}

}  // namespace quillmar::netclient
