// The conventional exclusion rules of a NO_PROXY list, and the rule that
// requests to the local machine never go through a proxy:
//   "*"                 every host
//   "10.0.0.0/8"        addresses in the range (IPv4 or IPv6)
//   "10.1.2.3", "[::1]:8080"   that address, optionally on that port
//   "example.com"       the host and its subdomains
//   ".example.com", "*.example.com"   subdomains only
// Entries are separated by commas; any entry may carry ":port".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::netclient {

// An IPv4 address in its IPv4-mapped IPv6 form, or an IPv6 address.
using IpAddress = std::array<uint8_t, 16>;
// The address text denotes (no brackets), or nullopt for any other text.
std::optional<IpAddress> ParseIp(std::string_view text);
// Whether ip is in 127.0.0.0/8 or is ::1.
bool IsLoopback(const IpAddress& ip);

class NoProxyRules {
 public:
  NoProxyRules() = default;
  explicit NoProxyRules(std::string_view list);

  // Whether a request to host (name or address, no brackets) and port
  // ("80", "443", ...) goes through the proxy.
  bool UseProxy(std::string_view host, std::string_view port) const;

 private:
  struct IpRule {
    IpAddress Ip;
    int PrefixBits = 128;  // 128 for a single address
    std::string Port;
  };
  struct DomainRule {
    std::string Suffix;      // with its leading dot
    bool MatchHost = false;  // the bare domain matches too
    std::string Port;
  };
  bool all_ = false;
  std::vector<IpRule> ip_rules_;
  std::vector<DomainRule> domain_rules_;
};

}  // namespace quillmar::netclient
