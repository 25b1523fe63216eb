#include "lsp/conn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "lsp/rpc_error.h"
#include "testing/eventually.h"

namespace quillmar::lsp {
namespace {

ReadFn ReadFrom(int fd) {
  return [fd](std::span<char> buf) -> base::Result<size_t> {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) return std::unexpected(base::OsErrorFrom("read"));
    return static_cast<size_t>(n);
  };
}

WriteFn WriteTo(int fd) {
  return [fd](std::string_view data) -> base::Result<void> {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) return std::unexpected(base::OsErrorFrom("write"));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

// The server's end of two pipes: it reads what the connection writes and
// writes what the connection reads.
class FakeServer {
 public:
  FakeServer() {
    int to_server[2];
    int to_client[2];
    EXPECT_EQ(::pipe(to_server), 0);
    EXPECT_EQ(::pipe(to_client), 0);
    server_reads_ = base::UniqueFd(to_server[0]);
    client_writes_ = base::UniqueFd(to_server[1]);
    client_reads_ = base::UniqueFd(to_client[0]);
    server_writes_ = base::UniqueFd(to_client[1]);
    input_ = std::make_unique<FrameInput>(ReadFrom(server_reads_.Get()));
  }

  std::unique_ptr<Conn> Connect(NotifyHandler on_notify = {}, RequestHandler on_request = {}) {
    return std::make_unique<Conn>(WriteTo(client_writes_.Get()), ReadFrom(client_reads_.Get()),
                                  std::move(on_notify), std::move(on_request));
  }

  nlohmann::json Receive() {
    auto body = ReadFrame(*input_);
    EXPECT_TRUE(body) << body.error().Message();
    return body ? nlohmann::json::parse(*body) : nlohmann::json();
  }
  void SendRaw(std::string_view body) {
    ASSERT_TRUE(WriteTo(server_writes_.Get())(EncodeFrame(body)));
  }
  void WriteRaw(std::string_view bytes) { ASSERT_TRUE(WriteTo(server_writes_.Get())(bytes)); }
  void Send(const nlohmann::json& message) { SendRaw(message.dump()); }
  // The server exits: the connection's input ends.
  void HangUp() { server_writes_.Reset(); }

 private:
  base::UniqueFd server_reads_, client_writes_, client_reads_, server_writes_;
  std::unique_ptr<FrameInput> input_;
};

TEST(ConnTest, NumbersRequestsAndMatchesResponsesOutOfOrder) {
  FakeServer server;
  auto conn = server.Connect();
  base::Result<std::string> first, second;
  std::thread a([&] { first = conn->Call(base::Background(), "first", R"({"a":1})"); });
  nlohmann::json request_a = server.Receive();
  std::thread b([&] { second = conn->Call(base::Background(), "second", std::nullopt); });
  nlohmann::json request_b = server.Receive();

  EXPECT_EQ(request_a,
            nlohmann::json::parse(R"({"jsonrpc":"2.0","id":1,"method":"first","params":{"a":1}})"));
  EXPECT_EQ(request_b, nlohmann::json::parse(R"({"jsonrpc":"2.0","id":2,"method":"second"})"));

  server.Send({{"jsonrpc", "2.0"}, {"id", 2}, {"result", nullptr}});
  server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"ok", true}}}});
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(*first, R"({"ok":true})");
  EXPECT_EQ(*second, "null");
  server.HangUp();
}

TEST(ConnTest, ErrorResponseBecomesRpcError) {
  FakeServer server;
  auto conn = server.Connect();
  base::Result<std::string> got;
  std::thread caller([&] { got = conn->Call(base::Background(), "x", std::nullopt); });
  server.Receive();
  server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32801}, {"message", "busy"}}}});
  caller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "lsp error -32801: busy");
  const RpcError* rpc = base::As<RpcError>(got.error());
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->Code(), kContentModifiedCode);
  server.HangUp();
}

TEST(ConnTest, HandsServerMessagesToHandlersAndSkipsBadBodies) {
  FakeServer server;
  base::Mutex mu;
  std::vector<std::string> seen;
  auto conn = server.Connect(
      [&](std::string_view method, std::string_view params) {
        base::MutexLock lock(mu);
        seen.push_back(fmt::format("notify {} {}", method, params));
      },
      [&](int64_t id, std::string_view method, std::string_view params) {
        base::MutexLock lock(mu);
        seen.push_back(fmt::format("request {} {} {}", id, method, params));
      });
  server.SendRaw("{not json");
  server.SendRaw("");
  server.SendRaw(R"({"jsonrpc":"2.0","id":"abc","method":"strange/id"})");
  server.Send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"m", 1}}}});
  server.Send({{"jsonrpc", "2.0"}, {"id", 7}, {"result", 1}});  // nobody waits for 7
  server.Send({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "workspace/configuration"}});
  ASSERT_TRUE(testing::Eventually([&] {
    base::MutexLock lock(mu);
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(notify window/logMessage {"m":1})",
                                            "request 9 workspace/configuration "}));
  EXPECT_FALSE(conn->Err());
  server.HangUp();
}

TEST(ConnTest, AHandlerThatThrowsFailsTheConnection) {
  FakeServer server;
  // As a decoder that reads a member of the wrong type.
  auto conn = server.Connect([](std::string_view, std::string_view params) {
    (void)nlohmann::json::parse(params).at("line").get<int64_t>();
  });
  // Bounded only against a hang: the reader is gone once the handler
  // throws, so without the failure this call would wait for its context.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::minutes(1));
  base::Result<std::string> waiting;
  std::thread caller([&, ctx = ctx] { waiting = conn->Call(ctx, "textDocument/hover", "{}"); });
  server.Receive();
  server.SendRaw(
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"line":"0"}})");
  caller.join();
  ASSERT_FALSE(waiting);
  EXPECT_FALSE(base::Is(waiting.error(), base::kErrDeadlineExceeded)) << waiting.error().Message();
  EXPECT_TRUE(waiting.error().Message().starts_with("handle message: "))
      << waiting.error().Message();
  EXPECT_EQ(conn->Err().Message(), waiting.error().Message());
  auto later = conn->Call(ctx, "y", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), waiting.error().Message());
  server.HangUp();
}

TEST(ConnTest, EncodesMessagesInOrderWithAbsentMembersLeftOut) {
  struct Case {
    std::string Name;
    OutMessage Message;
    std::string Want;  // empty: encoding fails
  };
  const std::vector<Case> cases = {
      {"request",
       {.Id = 3, .Method = "a/b", .Params = R"({ "x" : [1, 2] })"},
       R"({"jsonrpc":"2.0","id":3,"method":"a/b","params":{"x":[1,2]}})"},
      {"notification without params", {.Method = "exit"}, R"({"jsonrpc":"2.0","method":"exit"})"},
      {"reply without a value",
       {.Id = 9, .Result = ""},
       R"({"jsonrpc":"2.0","id":9,"result":null})"},
      {"text kept as written",
       {.Method = "say \"<&>\"", .Params = R"("a<b")"},
       R"({"jsonrpc":"2.0","method":"say \"<&>\"","params":"a<b"})"},
      {"params that are no JSON", {.Method = "m", .Params = "{not json"}, ""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = EncodeMessage(c.Message);
    if (c.Want.empty()) {
      EXPECT_FALSE(got) << c.Name << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.Name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
}

TEST(ConnTest, EndOfInputFailsWaitingAndLaterCalls) {
  FakeServer server;
  auto conn = server.Connect();
  base::Result<std::string> waiting;
  std::thread caller([&] { waiting = conn->Call(base::Background(), "x", std::nullopt); });
  server.Receive();
  server.HangUp();
  caller.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(base::Is(waiting.error(), kErrEndOfInput));
  auto later = conn->Call(base::Background(), "y", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_TRUE(base::Is(later.error(), kErrEndOfInput));
}

TEST(ConnTest, LowerCaseHeaderFailsTheConnection) {
  FakeServer server;
  auto conn = server.Connect();
  server.WriteRaw("content-length: 2\r\n\r\n{}");
  ASSERT_TRUE(testing::Eventually([&] { return static_cast<bool>(conn->Err()); }));
  EXPECT_EQ(conn->Err().Message(), "missing Content-Length header");
  auto later = conn->Call(base::Background(), "y", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), "missing Content-Length header");
  server.HangUp();
}

TEST(ConnTest, EndedContextGivesUpAndLateResponseIsDropped) {
  FakeServer server;
  auto conn = server.Connect();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<std::string> got;
  std::thread caller([&, ctx = ctx] { got = conn->Call(ctx, "slow", std::nullopt); });
  server.Receive();
  cancel();
  caller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::kErrCanceled));
  server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"result", 1}});

  base::Result<std::string> next;
  std::thread again([&] { next = conn->Call(base::Background(), "next", std::nullopt); });
  EXPECT_EQ(server.Receive()["id"], 2);
  server.Send({{"jsonrpc", "2.0"}, {"id", 2}, {"result", "fine"}});
  again.join();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(*next, R"("fine")");
  server.HangUp();
}

}  // namespace
}  // namespace quillmar::lsp
