// A scripted in-process model, a recording sink and small tools for the
// turn tests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/turn/agent.h"
#include "base/channel.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "event/sink.h"
#include "provider/provider.h"
#include "tool/registry.h"
#include "tool/tool.h"
#include "transcript/chunk.h"

namespace quillmar::agent::turn::testing {

inline transcript::Chunk Text(std::string text) { return transcript::TextChunk(std::move(text)); }

inline transcript::Chunk Reasoning(std::string text) {
  transcript::Chunk c;
  c.Type = transcript::kChunkReasoning;
  c.Text = std::move(text);
  return c;
}

inline transcript::Chunk Usage(int64_t prompt, int64_t completion, std::string finish = "") {
  transcript::Usage u;
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.TotalTokens = prompt + completion;
  u.FinishReason = std::move(finish);
  return transcript::UsageChunk(u);
}

inline transcript::Chunk Call(std::string id, std::string name, std::string args = "{}") {
  transcript::Chunk c;
  c.Type = transcript::kChunkToolCall;
  transcript::ToolCall call;
  call.Id = std::move(id);
  call.Name = std::move(name);
  call.Arguments = std::move(args);
  c.MutableExtra().ToolCall = std::move(call);
  return c;
}

inline transcript::Chunk CallStart(std::string id, std::string name) {
  transcript::Chunk c = Call(std::move(id), std::move(name), "");
  c.Type = transcript::kChunkToolCallStart;
  return c;
}

inline transcript::Chunk CallArgs(std::string id, std::string name, int64_t chars) {
  transcript::Chunk c = Call(std::move(id), std::move(name), "");
  c.Type = transcript::kChunkToolCallArgsDelta;
  c.MutableExtra().ArgChars = chars;
  return c;
}

// One response of the scripted model.
struct Reply {
  base::Error OpenError;  // refused before streaming
  std::vector<transcript::Chunk> Chunks;
  bool Done = true;     // ends with a done chunk and closes the stream
  bool Throws = false;  // Stream throws instead of answering
};

inline Reply TextReply(std::string text) {
  return Reply{.Chunks = {Text(std::move(text)), Usage(10, 5)}};
}

// Answers each Stream call with the next reply; "done" text once they run out.
class ScriptedProvider : public provider::Provider {
 public:
  explicit ScriptedProvider(std::vector<Reply> replies)
      : replies_(replies.begin(), replies.end()) {}
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const provider::Request& request) override {
    Reply reply;
    {
      base::MutexLock lock(mu_);
      requests_.push_back(request);
      if (replies_.empty()) {
        reply = TextReply("done");
      } else {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (reply.Throws) throw std::runtime_error("provider exploded");
    if (reply.OpenError) return base::Fail(reply.OpenError);
    base::Channel<transcript::Chunk> ch(reply.Chunks.size() + 2);
    for (transcript::Chunk& c : reply.Chunks) ch.Send(std::move(c));
    if (reply.Done) {
      ch.Send(transcript::DoneChunk());
      ch.Close();
    }
    return ch;
  }
  std::vector<provider::Request> Requests() const {
    base::MutexLock lock(mu_);
    return requests_;
  }

 private:
  mutable base::Mutex mu_;
  std::deque<Reply> replies_ GUARDED_BY(mu_);
  std::vector<provider::Request> requests_ GUARDED_BY(mu_);
};

// Keeps every event; OnEmit runs first (it may cancel a turn or throw).
class RecordingSink : public event::Sink {
 public:
  void Emit(const event::Event& ev) override {
    if (OnEmit) OnEmit(ev);
    base::MutexLock lock(mu_);
    events_.push_back(ev);
  }
  std::vector<event::Event> Events() const {
    base::MutexLock lock(mu_);
    return events_;
  }
  std::vector<event::Event> OfKind(event::Kind kind) const {
    std::vector<event::Event> out;
    for (const event::Event& ev : Events()) {
      if (ev.Kind == kind) out.push_back(ev);
    }
    return out;
  }
  std::function<void(const event::Event&)> OnEmit;

 private:
  mutable base::Mutex mu_;
  std::vector<event::Event> events_ GUARDED_BY(mu_);
};

// A tool whose calls run fn.
class FuncTool : public tool::Tool {
 public:
  FuncTool(std::string name, bool read_only,
           std::function<base::Result<std::string>(const base::Context&, std::string_view)> fn)
      : name_(std::move(name)), read_only_(read_only), fn_(std::move(fn)) {}
  std::string Description() const override { return "test tool " + name_; }
  base::Result<std::string> Execute(const base::Context& ctx,
                                    std::string_view args) const override {
    return fn_(ctx, args);
  }
  std::string Name() const override { return name_; }
  bool ReadOnly() const override { return read_only_; }
  std::string Schema() const override { return R"({"type":"object","properties":{}})"; }

 private:
  std::string name_;
  bool read_only_;
  std::function<base::Result<std::string>(const base::Context&, std::string_view)> fn_;
};

inline std::shared_ptr<tool::Registry> Registry(std::vector<tool::ToolPtr> tools) {
  auto registry = std::make_shared<tool::Registry>();
  for (tool::ToolPtr& t : tools) registry->Add(std::move(t));
  return registry;
}

// An agent over a fresh session with the scripted provider.
struct Harness {
  std::shared_ptr<ScriptedProvider> Provider;
  std::shared_ptr<session::Session> Session = std::make_shared<session::Session>();
  std::shared_ptr<RecordingSink> Sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Agent> Agent;

  explicit Harness(std::vector<Reply> replies, Options options = {},
                   std::shared_ptr<tool::Registry> tools = nullptr)
      : Provider(std::make_shared<ScriptedProvider>(std::move(replies))) {
    Agent = Agent::Create(Provider, tools ? tools : std::make_shared<tool::Registry>(), Session,
                          Sink, std::move(options));
  }

  std::vector<transcript::Message> Transcript() const { return Session->Snapshot(); }
  // Role of each message, tool results as "tool:<call id>", local-only
  // entries as "local".
  std::vector<std::string> Shape() const {
    std::vector<std::string> out;
    for (const transcript::Message& m : Transcript()) {
      if (m.LocalOnly) {
        out.push_back("local");
      } else if (m.Role == transcript::kRoleTool) {
        out.push_back("tool:" + m.ToolCallId);
      } else if (m.Role == transcript::kRoleUser && m.Origin == transcript::kOriginHost) {
        out.push_back("host");
      } else {
        out.push_back(m.Role);
      }
    }
    return out;
  }
};

}  // namespace quillmar::agent::turn::testing
