// What request preparation asks of its neighbours: the context manager that
// decides what of the transcript the model sees, the extension interceptors
// that may rewrite or block a request, output-budget admission, and the
// reasoning-replay projection helpers. Each has a neutral form here, used
// until the subsystem behind it is wired in: the whole transcript, no
// interceptor, every request admitted, no strong projection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "provider/request.h"
#include "session/session.h"
#include "transcript/message.h"

namespace quillmar::agent::sampling {

// Context compaction's side of request building.
class ContextPreparer {
 public:
  virtual ~ContextPreparer() = default;
  // The model-visible messages for trigger ("pressure", "overflow",
  // "manual"), compacting first when the manager decides to; force asks
  // for a compaction whatever the figures say.
  [[nodiscard]] virtual base::Result<std::vector<transcript::Message>> Prepare(
      const base::Context& ctx, std::string_view trigger, bool force) = 0;
  // Grows with every projection the manager installs.
  virtual int64_t CurrentProjectionVersion() const = 0;
};

// Until compaction is wired in: the session's whole transcript, never
// compacted, so a forced preparation never grows the version.
class WholeTranscript : public ContextPreparer {
 public:
  explicit WholeTranscript(std::function<std::shared_ptr<session::Session>()> session)
      : session_(std::move(session)) {}
  base::Result<std::vector<transcript::Message>> Prepare(const base::Context& ctx,
                                                         std::string_view trigger,
                                                         bool force) override;
  int64_t CurrentProjectionVersion() const override { return 0; }

 private:
  std::function<std::shared_ptr<session::Session>()> session_;
};

// The interceptor points "context.prepare" and "provider.request". Either
// may replace what it is given in place, or block with an error.
class RequestInterceptors {
 public:
  virtual ~RequestInterceptors() = default;
  [[nodiscard]] virtual base::Result<void> ContextPrepare(
      const base::Context& ctx, std::vector<transcript::Message>& messages) = 0;
  [[nodiscard]] virtual base::Result<void> ProviderRequest(const base::Context& ctx,
                                                           provider::Request& request) = 0;
};

// Output-budget admission of a built request.
class OutputAdmission {
 public:
  virtual ~OutputAdmission() = default;
  // May lower MaxTokens; an error is a refusal (the request would not fit).
  [[nodiscard]] virtual base::Result<void> ApplyAdmissionToRequest(const base::Context& ctx,
                                                                   provider::Request& request) = 0;
  // Records the request's calibration shape as the active one.
  virtual void StoreRequestShape(const provider::Request& request) = 0;
  // Remembers an output budget the vendor stated.
  virtual void LearnOutputBudget(int64_t max_output_tokens) = 0;
};

// The strong reasoning-replay projection of a conversation: how many
// leading messages are replayed with their reasoning stripped, and the
// fingerprint of the last of them.
struct StrongProjection {
  int64_t Count = 0;
  std::string Anchor;
};

// Helpers of the projection that belong to reasoning-replay recovery and
// to compaction.
class ProjectionHelpers {
 public:
  virtual ~ProjectionHelpers() = default;
  // How many leading messages the strong projection still covers; 0 ends it.
  virtual int64_t ResolveReasoningReplayPrefix(const std::vector<transcript::Message>& messages,
                                               int64_t count, std::string_view anchor) = 0;
  // Merges runs of consecutive user messages for strictly alternating vendors.
  virtual std::vector<transcript::Message> CoalesceUserRuns(
      std::vector<transcript::Message> messages) = 0;
  // The stripped prefix with each tool result's recorded run state and the
  // outputs of completed tools, so that the model does not repeat them.
  virtual std::vector<transcript::Message> ReplayRecoveryFacts(
      const std::vector<transcript::Message>& prefix,
      std::vector<transcript::Message> stripped) = 0;
};

// Until those land: no prefix survives, messages pass unchanged.
class NeutralProjectionHelpers : public ProjectionHelpers {
 public:
  int64_t ResolveReasoningReplayPrefix(const std::vector<transcript::Message>&, int64_t,
                                       std::string_view) override {
    return 0;
  }
  std::vector<transcript::Message> CoalesceUserRuns(
      std::vector<transcript::Message> messages) override {
    return messages;
  }
  std::vector<transcript::Message> ReplayRecoveryFacts(
      const std::vector<transcript::Message>&,
      std::vector<transcript::Message> stripped) override {
    return stripped;
  }
};

}  // namespace quillmar::agent::sampling
