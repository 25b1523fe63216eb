#include <exception>

#include "agent/turn/agent.h"
#include "agent/turn/call_context.h"
#include "base/text.h"
#include "tool/argument_validation.h"
#include "tool/blocked.h"

namespace quillmar::agent::turn {

namespace {

std::string FirstLine(std::string_view text) {
  const size_t end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

base::Result<BatchResult> SerialToolBatch::ExecuteBatch(
    const base::Context& ctx, Agent& agent, TurnRuntime& turn,
    std::span<const transcript::ToolCall> calls) {
  const std::shared_ptr<event::Sink> sink = agent.Sink();
  const std::shared_ptr<session::Session> session = agent.Session();
  const std::shared_ptr<tool::Registry> tools = agent.Tools();

  // Every call is announced before any of them runs.
  for (const transcript::ToolCall& call : calls) {
    event::Event ev;
    ev.Kind = event::Kind::kToolDispatch;
    ev.Tool.ID = call.Id;
    ev.Tool.Name = call.Name;
    ev.Tool.Args = call.Arguments;
    sink->Emit(ev);
  }

  for (const transcript::ToolCall& call : calls) {
    transcript::Message result;
    result.Role = transcript::kRoleTool;
    result.ToolCallId = call.Id;
    result.Name = call.Name;
    std::string err_text;
    bool read_only = false;
    if (ctx.Done()) {
      result.Content = "cancelled: the turn ended before this call started";
      result.ToolRunState = std::string(transcript::kToolRunNotStarted);
      err_text = "cancelled";
    } else {
      tool::NameResolution resolved =
          tools ? tools->ResolveCall(call.Name) : tool::NameResolution{};
      if (!resolved.Tool || !resolved.Candidates.empty()) {
        if (!resolved.Candidates.empty()) {
          std::string names;
          for (const std::string& name : resolved.Candidates) {
            if (!names.empty()) names += ", ";
            names += name;
          }
          err_text = "ambiguous MCP tool reference " + base::Quote(call.Name) +
                     "; use one of: " + names;
        } else {
          err_text = "unknown tool " + base::Quote(call.Name);
        }
        result.Content = "error: " + err_text;
        result.ToolRunState = std::string(transcript::kToolRunNotStarted);
      } else {
        read_only = resolved.Tool->ReadOnly();
        const base::Context call_ctx =
            WithCallContext(ctx, call.Id, sink, agent.Asker(), agent.PlanMode());
        const std::string args = tool::NormalizeArguments(call.Arguments);
        try {
          base::Result<tool::DetailedResult> ran = tool::ExecuteCall(call_ctx, *resolved.Tool, args);
          agent.Reliability().ToolExecutions.fetch_add(1);
          if (ran) {
            result.Content = ran->Output;
            result.ToolRunState = std::string(transcript::kToolRunCompleted);
          } else if (std::optional<std::string> refusal = tool::BlockedMessage(ran.error())) {
            result.Content = *refusal;
            err_text = FirstLine(*refusal);
            result.ToolRunState = std::string(transcript::kToolRunNotStarted);
          } else {
            err_text = ran.error().Message();
            const std::string output = tool::OutputOf(ran.error());
            result.Content = output.empty() ? "error: " + err_text
                                            : output + "\n\nerror: " + err_text;
            result.ToolRunState = std::string(transcript::kToolRunCompleted);
          }
        } catch (const std::exception& e) {
          // A throwing tool fails its own call; the turn and the transcript
          // stay whole.
          err_text = std::string("tool raised an exception: ") + e.what();
          result.Content = "error: " + err_text;
          result.ToolRunState = std::string(transcript::kToolRunUnknown);
        }
      }
    }
    if (session) session->Add(result);
    event::Event ev;
    ev.Kind = event::Kind::kToolResult;
    ev.Tool.ID = call.Id;
    ev.Tool.Name = call.Name;
    ev.Tool.Args = call.Arguments;
    ev.Tool.Output = result.Content;
    ev.Tool.Err = err_text;
    ev.Tool.ReadOnly = read_only;
    sink->Emit(ev);
  }
  return BatchResult{};
}

}  // namespace quillmar::agent::turn
