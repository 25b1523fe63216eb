// The agent's view of the user's lifecycle hook commands. The hook runner
// implements it; an agent without hooks holds none, which every caller
// treats as "no hook configured".
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace quillmar::agent::stream {

// What the PreToolUse hooks decided for a call.
struct PreToolUseVerdict {
  bool Allow = true;
  std::string Reason;
};

// Every method has the answer of "no hook listens", so an implementation
// overrides only the events it serves.
class ToolHooks {
 public:
  virtual ~ToolHooks() = default;
  // Whether any hook listens to "PostLLMCall".
  virtual bool HasPostLlmCall() const { return false; }
  // The reasoning of round step after the "PostLLMCall" hooks: a passing
  // hook's trimmed output, else text unchanged.
  virtual std::string PostLlmCall(const base::Context& ctx, std::string_view text, int step) {
    (void)ctx;
    (void)step;
    return std::string(text);
  }
  virtual PreToolUseVerdict PreToolUse(const base::Context& ctx, std::string_view tool,
                                       std::string_view arguments) {
    (void)ctx;
    (void)tool;
    (void)arguments;
    return {};
  }
  virtual void PostToolUse(const base::Context& ctx, std::string_view tool,
                           std::string_view arguments, std::string_view result) {
    (void)ctx;
    (void)tool;
    (void)arguments;
    (void)result;
  }
  virtual void PostToolUseFailure(const base::Context& ctx, std::string_view tool,
                                  std::string_view arguments, std::string_view result,
                                  const base::Error& err) {
    (void)ctx;
    (void)tool;
    (void)arguments;
    (void)result;
    (void)err;
  }
  // The compaction summary after the "PreCompact" hooks.
  virtual std::string PreCompact(const base::Context& ctx, std::string_view text) {
    (void)ctx;
    return std::string(text);
  }
  virtual void SubagentStop(const base::Context& ctx, std::string_view text) {
    (void)ctx;
    (void)text;
  }
};

}  // namespace quillmar::agent::stream
