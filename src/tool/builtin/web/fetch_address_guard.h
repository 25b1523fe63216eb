// The web fetch tool's guard against requests into the local network: which
// addresses may not be fetched, and the check of one connection's target
// that yields the addresses to connect to, so that the address tested is
// the address dialled. Loopback stays reachable (a service on this machine
// may be fetched), except the ports the program's own servers listen on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::tool::web {

// An IPv4 address is held in its IPv4-mapped IPv6 form.
struct IpAddress {
  std::array<uint8_t, 16> Bytes{};
  // The address as text: dotted for IPv4 and IPv4-mapped, else IPv6.
  std::string String() const;
};

// A literal IPv4 or IPv6 address (IPv6 without brackets or zone), or nullopt.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Private, link-local (unicast or multicast), unspecified, "this network",
// site-local, or carrier-grade NAT's shared space; IPv6 forms that carry an
// IPv4 address (mapped, compatible, translated, NAT64, 6to4, Teredo) are
// judged by that address too.
bool IsRefusedFetchAddress(const IpAddress& address);

// 127.0.0.0/8 or ::1, also when carried inside an IPv6 form.
bool IsLoopbackAddress(const IpAddress& address);

// Ports the program's own local servers listen on by default; loopback
// addresses are refused on them.
extern const std::set<int> kOwnServerPorts;

// Looks a host name up: every IPv4 and IPv6 address, in the resolver's order.
using Resolver = std::function<base::Result<std::vector<std::string>>(const base::Context& ctx,
                                                                      const std::string& host)>;

// The system's resolver, bounded by ctx: a lookup still running when ctx
// ends fails with ctx's error ("lookup <host>: ..."), its thread left to
// finish on its own.
base::Result<std::vector<std::string>> SystemResolve(const base::Context& ctx,
                                                     const std::string& host);

// A lookup that may block for as long as the system likes.
using BlockingLookup =
    std::function<base::Result<std::vector<std::string>>(const std::string& host)>;
// Runs lookup on a thread of its own and waits for its answer or for the end
// of ctx, whichever comes first (what SystemResolve does with getaddrinfo).
base::Result<std::vector<std::string>> ResolveWithin(const base::Context& ctx,
                                                     const std::string& host,
                                                     BlockingLookup lookup);

struct FetchGuard {
  Resolver Resolve = SystemResolve;
  std::set<int> OwnPorts = kOwnServerPorts;

  // Checks one connection to host:port (host without brackets). Direct
  // (proxied false): every address the host resolves to must pass, and the
  // addresses are returned to be dialled instead of a second lookup.
  // Through a proxy only a literal address is checked (the proxy resolves
  // names) and nothing is returned. A refusal is "refusing to fetch internal
  // address <host> (resolves to <address>)".
  base::Result<std::vector<std::string>> Check(const base::Context& ctx, const std::string& host,
                                               int port, bool proxied) const;
};

}  // namespace quillmar::tool::web
