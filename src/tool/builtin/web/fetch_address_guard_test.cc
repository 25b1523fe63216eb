#include "tool/builtin/web/fetch_address_guard.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::tool::web {
namespace {

struct AddressCase {
  std::string Address;
  bool Refused;
  bool Loopback;
};

TEST(FetchAddressGuardTest, ClassifiesAddressesAndTheirEmbeddedForms) {
  const std::vector<AddressCase> cases = {
      {"8.8.8.8", false, false},
      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},
      {"::1", false, true},
      {"10.0.0.1", true, false},
      {"172.16.0.1", true, false},
      {"172.31.255.255", true, false},
      {"172.32.0.1", false, false},
      {"192.168.1.1", true, false},
      {"169.254.169.254", true, false},
      {"100.64.0.1", true, false},
      {"100.127.255.255", true, false},
      {"100.128.0.1", false, false},
      {"0.0.0.0", true, false},
      {"0.1.2.3", true, false},
      {"224.0.0.251", true, false},
      {"224.0.1.1", false, false},
      {"::", true, false},
      {"fc00::1", true, false},
      {"fd12:3456::1", true, false},
      {"fe80::1", true, false},
      {"fec0::1", true, false},
      {"ff02::1", true, false},
      {"ff0e::1", false, false},
      {"2001:4860:4860::8888", false, false},
      // IPv4 inside IPv6: mapped, translated, compatible, NAT64, 6to4, Teredo.
      {"::ffff:10.0.0.1", true, false},
      {"::ffff:8.8.8.8", false, false},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:0:169.254.169.254", true, false},
      {"::192.168.0.1", true, false},
      {"64:ff9b::10.1.2.3", true, false},
      {"64:ff9b::8.8.8.8", false, false},
      {"64:ff9b:1::8.8.8.8", true, false},
      {"2002:a9fe:a9fe::1", true, false},
      {"2002:0808:0808::1", false, false},
      {"2002:7f00:0001::1", false, true},
      // Teredo: server 65.54.227.120, client 192.168.0.1 obfuscated.
      {"2001:0:4136:e378:8000:63bf:3f57:fffe", true, false},
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false, false},
  };
  for (const AddressCase& c : cases) {
    std::optional<IpAddress> address = ParseIpAddress(c.Address);
    ASSERT_TRUE(address) << c.Address;
    EXPECT_EQ(IsRefusedFetchAddress(*address), c.Refused) << c.Address;
    EXPECT_EQ(IsLoopbackAddress(*address), c.Loopback) << c.Address;
  }
}

TEST(FetchAddressGuardTest, ChecksEveryResolvedAddressAndPinsThem) {
  FetchGuard guard;
  guard.Resolve = [](const base::Context&,
                     const std::string& host) -> base::Result<std::vector<std::string>> {
    if (host == "mixed.test") return std::vector<std::string>{"8.8.8.8", "10.1.1.1"};
    if (host == "public.test") return std::vector<std::string>{"8.8.4.4", "2001:4860::1"};
    if (host == "local.test") return std::vector<std::string>{"127.0.0.1"};
    return std::unexpected(base::Errorf("lookup {}: no such host", host));
  };
  guard.OwnPorts = {8787};

  struct CheckCase {
    std::string Host;
    int Port;
    bool Proxied;
    std::vector<std::string> Dial;
    std::string Error;
  };
  const std::vector<CheckCase> cases = {
      {"public.test", 443, false, {"8.8.4.4", "2001:4860::1"}, ""},
      {"mixed.test",
       443,
       false,
       {},
       "refusing to fetch internal address mixed.test (resolves to 10.1.1.1)"},
      {"local.test", 8080, false, {"127.0.0.1"}, ""},
      {"local.test",
       8787,
       false,
       {},
       "refusing to fetch internal address local.test (resolves to 127.0.0.1)"},
      {"127.0.0.1",
       8787,
       false,
       {},
       "refusing to fetch internal address 127.0.0.1 (resolves to 127.0.0.1)"},
      {"::ffff:10.0.0.1",
       80,
       false,
       {},
       "refusing to fetch internal address ::ffff:10.0.0.1 (resolves to 10.0.0.1)"},
      {"missing.test", 80, false, {}, "lookup missing.test: no such host"},
      // Through a proxy the proxy resolves names; literals are still checked.
      {"mixed.test", 443, true, {}, ""},
      {"169.254.169.254",
       80,
       true,
       {},
       "refusing to fetch internal address 169.254.169.254 (resolves to 169.254.169.254)"},
  };
  for (const CheckCase& c : cases) {
    auto got = guard.Check(base::Background(), c.Host, c.Port, c.Proxied);
    std::string where = c.Host + ":" + std::to_string(c.Port) + (c.Proxied ? " proxied" : "");
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << where << ": " << got.error().Message();
      EXPECT_EQ(*got, c.Dial) << where;
    } else {
      ASSERT_FALSE(got) << where;
      EXPECT_EQ(got.error().Message(), c.Error) << where;
    }
  }
}

}  // namespace
}  // namespace quillmar::tool::web

namespace quillmar::tool::web {
namespace {

// A lookup the system does not answer ends with the call: its context's
// cancellation, or deadline, is the answer, while the lookup finishes on its
// own thread.
TEST(ResolveWithinTest, ALookupThatHangsEndsWithTheCallsContext) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto hanging = [&started,
                  released](const std::string&) -> base::Result<std::vector<std::string>> {
    started.set_value();
    released.wait();
    return std::vector<std::string>{"192.0.2.1"};
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, cancel = cancel] {
    started.get_future().wait();
    cancel();
  });
  base::Result<std::vector<std::string>> answer = ResolveWithin(ctx, "slow.test", hanging);
  canceller.join();
  release.set_value();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(base::Is(answer.error(), base::kErrCanceled)) << answer.error().Message();
  EXPECT_TRUE(answer.error().Message().starts_with("lookup slow.test: "))
      << answer.error().Message();

  // A context that has already ended starts no lookup at all.
  bool looked = false;
  auto counting = [&looked](const std::string&) -> base::Result<std::vector<std::string>> {
    looked = true;
    return std::vector<std::string>{};
  };
  EXPECT_FALSE(ResolveWithin(ctx, "slow.test", counting));
  EXPECT_FALSE(looked);

  // An answer in time is the lookup's own, error or addresses.
  auto quick = [](const std::string& host) -> base::Result<std::vector<std::string>> {
    if (host == "bad.test") return base::Fail(base::Errorf("lookup {}: no such host", host));
    return std::vector<std::string>{"192.0.2.7", "2001:db8::7"};
  };
  EXPECT_EQ(ResolveWithin(base::Background(), "ok.test", quick).value(),
            (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
  auto bad = ResolveWithin(base::Background(), "bad.test", quick);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "lookup bad.test: no such host");
}

}  // namespace
}  // namespace quillmar::tool::web
