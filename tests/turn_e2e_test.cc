// A user turn through the real model clients over loopback HTTP against the
// fake vendor, for each of the three protocols: the prompt goes out, the
// answer streams back as events, and the session ends with the assistant's
// message (and, in the tool round, one tool result per call).
#include <gtest/gtest.h>

#include <mutex>

#include "agent/turn/agent.h"
#include "event/sink.h"
#include "provider/anthropic/client.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"
#include "provider/responses/client.h"
#include "tool/registry.h"

namespace quillmar {
namespace {

namespace fv = provider::fakevendor;

class Recorder : public event::Sink {
 public:
  void Emit(const event::Event& ev) override {
    std::lock_guard lock(mu_);
    events_.push_back(ev);
  }
  std::vector<event::Event> OfKind(event::Kind kind) const {
    std::lock_guard lock(mu_);
    std::vector<event::Event> out;
    for (const event::Event& ev : events_) {
      if (ev.Kind == kind) out.push_back(ev);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<event::Event> events_;
};

class EchoTool : public tool::Tool {
 public:
  std::string Description() const override { return "echoes its arguments"; }
  base::Result<std::string> Execute(const base::Context&, std::string_view args) const override {
    return "echo " + std::string(args);
  }
  std::string Name() const override { return "echo"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override {
    return R"({"type":"object","properties":{"word":{"type":"string"}}})";
  }
};

struct Protocol {
  std::string Name;
  std::string Path;
  std::function<std::vector<std::string>(const fv::Answer&)> Events;
  std::function<provider::ProviderPtr(const std::string& base_url)> Client;
};

std::vector<Protocol> Protocols() {
  return {
      {"chat completions", "/v1/chat/completions", fv::ChatCompletionEvents,
       [](const std::string& base) -> provider::ProviderPtr {
         auto made = provider::openai::NewClient(
             {.Name = "fake", .BaseUrl = base + "/v1/", .Model = "fake-model", .ApiKey = "k"});
         return made ? *made : nullptr;
       }},
      {"messages", "/v1/messages", fv::MessagesEvents,
       [](const std::string& base) -> provider::ProviderPtr {
         auto made = provider::anthropic::New({.Name = "fake",
                                               .BaseUrl = base,
                                               .Model = "claude-test",
                                               .ApiKey = "k",
                                               .Settings = {.RequestUrl = base + "/v1/messages"}});
         return made ? *made : nullptr;
       }},
      {"responses", "/v1/responses", fv::ResponsesEvents,
       [](const std::string& base) -> provider::ProviderPtr {
         provider::responses::Config config;
         config.Name = "fake";
         config.ApiKey = "k";
         config.BaseUrl = base + "/v1/";
         config.Model = "fake-model";
         return provider::responses::New(std::move(config));
       }},
  };
}

std::string Visible(const std::vector<event::Event>& deltas) {
  std::string text;
  for (const event::Event& ev : deltas) text += ev.Text;
  return text;
}

TEST(TurnEndToEndTest, TextTurnOverEachProtocol) {
  for (const Protocol& p : Protocols()) {
    SCOPED_TRACE(p.Name);
    auto server = fv::Server::Start();
    ASSERT_TRUE(server) << server.error().Message();
    fv::Answer answer;
    answer.TextPieces = {"Hello ", "from the ", "vendor"};
    answer.PromptTokens = 21;
    answer.CompletionTokens = 4;
    (*server)->Enqueue(p.Path, fv::Response::Sse(p.Events(answer)));

    provider::ProviderPtr client = p.Client((*server)->BaseUrl());
    ASSERT_NE(client, nullptr);
    auto session = std::make_shared<session::Session>();
    auto sink = std::make_shared<Recorder>();
    auto agent = agent::turn::Agent::Create(client, std::make_shared<tool::Registry>(), session,
                                            sink, {.ModelRef = "fake/fake-model"});
    base::Result<void> ran = agent->Run(base::Background(), "say hello");
    ASSERT_TRUE(ran) << ran.error().Message();

    const std::vector<transcript::Message> transcript = session->Snapshot();
    ASSERT_EQ(transcript.size(), 2u);
    EXPECT_EQ(transcript[0].Role, "user");
    EXPECT_EQ(transcript[0].Content, "say hello");
    EXPECT_EQ(transcript[1].Role, "assistant");
    EXPECT_EQ(transcript[1].Content, "Hello from the vendor");

    EXPECT_EQ(Visible(sink->OfKind(event::Kind::kText)), "Hello from the vendor");
    ASSERT_EQ(sink->OfKind(event::Kind::kMessage).size(), 1u);
    const std::vector<event::Event> usage = sink->OfKind(event::Kind::kUsage);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].Usage->PromptTokens, 21);
    EXPECT_EQ(usage[0].ModelRef, "fake/fake-model");

    const std::vector<fv::RecordedRequest> requests = (*server)->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].Body.find("say hello"), std::string::npos);
  }
}

TEST(TurnEndToEndTest, ToolRoundOverEachProtocol) {
  for (const Protocol& p : Protocols()) {
    SCOPED_TRACE(p.Name);
    auto server = fv::Server::Start();
    ASSERT_TRUE(server) << server.error().Message();
    fv::Answer call;
    call.ToolCalls = {{.Id = "call_1", .Name = "echo", .ArgumentPieces = {R"({"word":)", R"("hi"})"}}};
    (*server)->Enqueue(p.Path, fv::Response::Sse(p.Events(call)));
    (*server)->Enqueue(p.Path, fv::Response::Sse(p.Events(fv::TextAnswer("The tool said hi."))));

    auto registry = std::make_shared<tool::Registry>();
    registry->Add(std::make_shared<EchoTool>());
    auto session = std::make_shared<session::Session>();
    auto sink = std::make_shared<Recorder>();
    auto agent = agent::turn::Agent::Create(p.Client((*server)->BaseUrl()), registry, session,
                                            sink, {});
    base::Result<void> ran = agent->Run(base::Background(), "use the tool");
    ASSERT_TRUE(ran) << ran.error().Message();

    const std::vector<transcript::Message> transcript = session->Snapshot();
    ASSERT_EQ(transcript.size(), 4u);
    ASSERT_EQ(transcript[1].ToolCalls.size(), 1u);
    EXPECT_EQ(transcript[1].ToolCalls[0].Name, "echo");
    EXPECT_EQ(transcript[2].Role, "tool");
    EXPECT_EQ(transcript[2].ToolCallId, transcript[1].ToolCalls[0].Id);
    EXPECT_EQ(transcript[2].Content, R"(echo {"word":"hi"})");
    EXPECT_EQ(transcript[3].Content, "The tool said hi.");

    // The second request sends the tool's schema, the call and its result.
    const std::vector<fv::RecordedRequest> requests = (*server)->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].Body.find("\"echo\""), std::string::npos);
    EXPECT_NE(requests[1].Body.find("echo {"), std::string::npos);
    ASSERT_EQ(sink->OfKind(event::Kind::kToolResult).size(), 1u);
  }
}

}  // namespace
}  // namespace quillmar
