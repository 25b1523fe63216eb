#include "tool/builtin/web/fetch_address_guard.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/channel.h"
#include "base/thread_set.h"

namespace quillmar::tool::web {
namespace {

using V4 = std::array<uint8_t, 4>;

bool InV4(const V4& a, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int bits) {
  uint32_t addr = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  uint32_t net = (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (addr & mask) == (net & mask);
}

bool RefusedV4(const V4& a) {
  return InV4(a, 0, 0, 0, 0, 8) ||       // "this network", 0.0.0.0 included
         InV4(a, 10, 0, 0, 0, 8) ||      // private
         InV4(a, 100, 64, 0, 0, 10) ||   // carrier-grade NAT shared space
         InV4(a, 169, 254, 0, 0, 16) ||  // link-local
         InV4(a, 172, 16, 0, 0, 12) ||   // private
         InV4(a, 192, 168, 0, 0, 16) ||  // private
         InV4(a, 224, 0, 0, 0, 24);      // link-local multicast
}

bool LoopbackV4(const V4& a) { return a[0] == 127; }

V4 Take4(const std::array<uint8_t, 16>& b, size_t at) {
  return {b[at], b[at + 1], b[at + 2], b[at + 3]};
}

bool AllZero(const std::array<uint8_t, 16>& b, size_t from, size_t to) {
  return std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                     [](uint8_t x) { return x == 0; });
}

// The IPv4 addresses an IPv6 address carries, by the forms that route to
// them: mapped (::ffff:0:0/96), translated (::ffff:0:0:0/96), compatible
// (::/96), NAT64 (64:ff9b::/96), 6to4 (2002::/16) and Teredo (2001::/32,
// server and obfuscated client).
std::vector<V4> EmbeddedV4(const std::array<uint8_t, 16>& b) {
  std::vector<V4> out;
  if (AllZero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) out.push_back(Take4(b, 12));
  if (AllZero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) {
    out.push_back(Take4(b, 12));
  }
  if (AllZero(b, 0, 12)) out.push_back(Take4(b, 12));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && AllZero(b, 4, 12)) {
    out.push_back(Take4(b, 12));
  }
  if (b[0] == 0x20 && b[1] == 0x02) out.push_back(Take4(b, 2));
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    out.push_back(Take4(b, 4));
    V4 client = Take4(b, 12);
    for (uint8_t& x : client) x = static_cast<uint8_t>(~x);
    out.push_back(client);
  }
  return out;
}

bool IsV4(const IpAddress& a) {
  return AllZero(a.Bytes, 0, 10) && a.Bytes[10] == 0xff && a.Bytes[11] == 0xff;
}

}  // namespace

const std::set<int> kOwnServerPorts = {8198, 8787, 8790, 8791, 37913};

std::string IpAddress::String() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsV4(*this)) {
    inet_ntop(AF_INET, Bytes.data() + 12, text, sizeof(text));
  } else {
    inet_ntop(AF_INET6, Bytes.data(), text, sizeof(text));
  }
  return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  std::string s(text);
  IpAddress out;
  uint8_t v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    out.Bytes[10] = 0xff;
    out.Bytes[11] = 0xff;
    std::copy_n(v4, 4, out.Bytes.begin() + 12);
    return out;
  }
  if (inet_pton(AF_INET6, s.c_str(), out.Bytes.data()) == 1) return out;
  return std::nullopt;
}

bool IsRefusedFetchAddress(const IpAddress& address) {
  const auto& b = address.Bytes;
  if (IsV4(address)) return RefusedV4(Take4(b, 12));
  if (AllZero(b, 0, 16)) return true;                      // ::
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10
  if (b[0] == 0xff && (b[1] & 0x0f) == 0x02) return true;  // link-local multicast
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0 && b[5] == 1) {
    return true;  // 64:ff9b:1::/48, NAT64 for local networks
  }
  if (AllZero(b, 0, 15) && b[15] == 1) return false;  // ::1
  auto embedded = EmbeddedV4(b);
  return std::any_of(embedded.begin(), embedded.end(), RefusedV4);
}

bool IsLoopbackAddress(const IpAddress& address) {
  const auto& b = address.Bytes;
  if (IsV4(address)) return LoopbackV4(Take4(b, 12));
  if (AllZero(b, 0, 15) && b[15] == 1) return true;
  auto embedded = EmbeddedV4(b);
  return std::any_of(embedded.begin(), embedded.end(), LoopbackV4);
}

namespace {

base::Result<std::vector<std::string>> GetAddrInfo(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return std::unexpected(base::Errorf("lookup {}: {}", host, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<std::string> out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text,
                sizeof(text));
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text,
                sizeof(text));
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  if (out.empty()) return std::unexpected(base::Errorf("lookup {}: no such host", host));
  return out;
}

// The owner of lookups that outlived their callers: getaddrinfo cannot be
// stopped, so a lookup whose caller gave up runs to its end here, and the
// threads are joined as later lookups start and when the program ends.
base::ThreadSet& LookupThreads() {
  static base::ThreadSet threads;
  return threads;
}

}  // namespace

base::Result<std::vector<std::string>> ResolveWithin(const base::Context& ctx,
                                                     const std::string& host,
                                                     BlockingLookup lookup) {
  using Answer = base::Result<std::vector<std::string>>;
  if (base::Error err = ctx.Err()) return base::Fail(base::Wrapf(err, "lookup {}", host));
  // Room for the one answer, so the lookup never waits for a reader.
  const base::Channel<Answer> answers(1);
  base::Result<void> started = LookupThreads().Start(
      [answers, host, lookup = std::move(lookup)]() mutable { answers.Send(lookup(host)); });
  if (!started) return base::Fail(base::Wrapf(started.error(), "lookup {}", host));
  std::optional<Answer> answer;
  if (base::Select({base::OnRecv(answers, answer), base::OnDone(ctx)}) == 0 && answer) {
    return *std::move(answer);
  }
  return base::Fail(base::Wrapf(ctx.Err(), "lookup {}", host));
}

base::Result<std::vector<std::string>> SystemResolve(const base::Context& ctx,
                                                     const std::string& host) {
  return ResolveWithin(ctx, host, GetAddrInfo);
}

base::Result<std::vector<std::string>> FetchGuard::Check(const base::Context& ctx,
                                                         const std::string& host, int port,
                                                         bool proxied) const {
  auto refused = [&](const IpAddress& address) {
    return IsRefusedFetchAddress(address) ||
           (IsLoopbackAddress(address) && OwnPorts.contains(port));
  };
  auto refusal = [&](const std::string& address) {
    return base::Errorf("refusing to fetch internal address {} (resolves to {})", host, address);
  };
  std::optional<IpAddress> literal = ParseIpAddress(host);
  if (proxied) {
    if (literal && refused(*literal)) return std::unexpected(refusal(literal->String()));
    return std::vector<std::string>{};
  }
  std::vector<std::string> addresses;
  if (literal) {
    addresses.push_back(literal->String());
  } else {
    auto resolved = Resolve(ctx, host);
    if (!resolved) return std::unexpected(resolved.error());
    addresses = std::move(*resolved);
  }
  std::vector<std::string> dial;
  for (const std::string& text : addresses) {
    std::optional<IpAddress> address = ParseIpAddress(text);
    // An answer that is no address cannot be checked, so it is not dialled.
    if (!address) return std::unexpected(base::Errorf("lookup {}: bad address {}", host, text));
    if (refused(*address)) return std::unexpected(refusal(address->String()));
    dial.push_back(address->String());
  }
  if (dial.empty()) return std::unexpected(base::Errorf("lookup {}: no such host", host));
  return dial;
}

}  // namespace quillmar::tool::web
