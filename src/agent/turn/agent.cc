#include "agent/turn/agent.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "agent/display/language.h"
#include "agent/stream/stream.h"
#include "base/text.h"
#include "event/sink.h"
#include "i18n/language.h"
#include "i18n/messages.h"
#include "jobs/manager.h"
#include "planmode/policy.h"
#include "provider/recovery.h"

namespace quillmar::agent::turn {

namespace {

const base::ContextKey<DeliveryExecutionScope> kDeliveryScopeKey;
const base::ContextKey<ContinuationPolicy> kContinuationPolicyKey;

// The legacy retention notice is shown once per process, whichever agent
// is built first with the old settings.
std::atomic<bool> retention_notice_shown{false};

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

bool IsFileWritingTool(std::string_view name) {
  static const std::set<std::string, std::less<>> kWriters = {
      "write_file",    "edit_file",    "multi_edit",   "move_file",
      "notebook_edit", "delete_range", "delete_symbol"};
  return kWriters.contains(name);
}

}  // namespace

base::Context WithDeliveryExecutionScope(const base::Context& ctx, DeliveryExecutionScope scope) {
  return base::WithValue(ctx, kDeliveryScopeKey, std::move(scope));
}

std::optional<DeliveryExecutionScope> DeliveryScopeFrom(const base::Context& ctx) {
  const DeliveryExecutionScope* scope = ctx.Value(kDeliveryScopeKey);
  if (scope == nullptr || base::TrimSpace(scope->Id).empty()) return std::nullopt;
  return *scope;
}

base::Context WithContinuationPolicy(const base::Context& ctx, ContinuationPolicy policy) {
  return base::WithValue(ctx, kContinuationPolicyKey, policy);
}

bool Agent::HostContinuationEnabled(const base::Context& ctx) const {
  const ContinuationPolicy* carried = ctx.Value(kContinuationPolicyKey);
  const ContinuationPolicy policy = carried ? *carried : config_.ContinuationPolicy;
  return policy == ContinuationPolicy::kHostContinuation;
}

Agent::~Agent() = default;

std::shared_ptr<Agent> Agent::Create(provider::ProviderPtr provider,
                                     std::shared_ptr<tool::Registry> tools,
                                     std::shared_ptr<session::Session> session,
                                     std::shared_ptr<event::Sink> sink, Options options) {
  std::shared_ptr<Agent> agent(new Agent());
  const bool legacy_retention =
      (options.RecentKeep > 0 && options.RecentKeep != 2) ||
      (options.KeepPolicy != 0 && options.KeepPolicy != 1 && options.KeepPolicy != 3);

  AgentConfig& c = agent->config_;
  c.CompactRatio = options.CompactRatio <= 0 ? 0.8 : options.CompactRatio;
  c.RecentKeep = options.RecentKeep <= 0 ? 2 : options.RecentKeep;
  c.MaxSteps = options.MaxSteps;
  c.MaxStepsKey = Trimmed(options.MaxStepsKey);
  if (c.MaxStepsKey.empty()) c.MaxStepsKey = "max_steps";
  c.ReasoningByteLimit =
      options.ReasoningByteLimit == 0 ? 8 * 1024 * 1024 : options.ReasoningByteLimit;
  c.MaxOutputTokens = options.MaxOutputTokens;
  c.Temperature = options.Temperature;
  c.UsageSource = Trimmed(options.UsageSource);
  if (c.UsageSource.empty()) c.UsageSource = "executor";
  c.ModelRef = Trimmed(options.ModelRef);
  c.WorkspaceId = Trimmed(options.WorkspaceId);
  c.ClassifierTaskText = options.ClassifierTaskText;
  c.WriteWorkspaceRoot = Trimmed(options.WriteWorkspaceRoot);
  c.SubagentDepth = std::max<int64_t>(options.SubagentDepth, 0);
  c.MaxSubagentDepth = options.MaxSubagentDepth == 0  ? 2
                       : options.MaxSubagentDepth < 0 ? 1
                                                      : options.MaxSubagentDepth;
  c.ContextWindow = options.ContextWindow;
  c.ArchiveDir = options.ArchiveDir;
  c.KeepPolicy = options.KeepPolicy;
  c.LegacyAnchorSafetyGate = options.LegacyAnchorSafetyGate;
  c.StrictAlternatingRoles = options.StrictAlternatingRoles;
  c.RequireVisibleFinal = options.RequireVisibleFinal;
  c.ContinuationPolicy = options.ContinuationPolicy;
  c.ReadOnlyExecution = options.ReadOnlyExecution;
  c.PlannerMcpExecution = options.PlannerMcpExecution;
  c.TaskBudget = {.Cost = std::max(options.TaskBudget.Cost, 0.0),
                  .Wall = std::max(options.TaskBudget.Wall, base::Duration::zero()),
                  .Tokens = std::max<int64_t>(options.TaskBudget.Tokens, 0)};
  c.HomeDir = Trimmed(options.HomeDir);
  c.StateRoot = Trimmed(options.StateRoot);
  c.MissingReasoningWarnStateDir = Trimmed(options.MissingReasoningWarnStateDir);
  // The given depth, not the normalised one: a negative depth is a caller
  // that cannot say it is the top-level agent.
  c.WriteAccessExpandable = options.SubagentDepth == 0 && !options.DisableWriteAccessExpand;

  agent->clock_ = options.Clock ? options.Clock : &base::SystemClock();
  agent->provider_ = std::move(provider);
  agent->tools_ = std::move(tools);
  agent->sink_ = sink ? std::move(sink) : event::NoopSink();
  agent->pricing_ = options.Pricing;
  {
    base::WriterMutexLock lock(agent->gate_mu_);
    agent->gate_ = std::move(options.Gate);
  }
  agent->recovery_gate_ = std::move(options.RecoveryGate);
  agent->hooks_ = std::move(options.Hooks);
  agent->jobs_ = std::move(options.Jobs);
  agent->write_scheduler_ = std::move(options.WriteScheduler);
  agent->workspace_lease_ = std::move(options.WorkspaceLease);
  {
    base::MutexLock lock(agent->conversation_mu_);
    agent->conversation_ = std::move(session);
  }
  {
    base::MutexLock lock(agent->compaction_mu_);
    agent->session_path_ = Trimmed(options.SessionPath);
  }
  agent->ledger_ = std::make_unique<evidence::Ledger>();
  agent->project_checks_ = options.ProjectChecks;
  agent->inherited_exec_ = options.InheritedExecution;
  agent->recovery_agent_id_ = Trimmed(options.RecoveryAgentId);
  agent->recovery_task_id_ = Trimmed(options.RecoveryTaskId);
  std::weak_ptr<Agent> weak = agent;
  agent->context_preparer_ = std::make_shared<sampling::WholeTranscript>([weak] {
    std::shared_ptr<Agent> self = weak.lock();
    return self ? self->Session() : nullptr;
  });
  agent->neighbours_ = Neighbours::Neutral();

  agent->SetResponseLanguage(options.ResponseLanguage);
  agent->SetReasoningLanguage(options.ReasoningLanguage);

  if (legacy_retention && !retention_notice_shown.exchange(true)) {
    event::Event ev;
    ev.Kind = event::Kind::kNotice;
    ev.Level = event::Level::kWarn;
    ev.Text = i18n::Current().DeprecatedContextRetention;
    ev.Detail =
        "Harness-style compaction now retains only the newest 16% of the context window; legacy "
        "retention fields are preserved in configuration but ignored at runtime.";
    agent->sink_->Emit(ev);
  }
  return agent;
}

void Agent::SetReasoningLanguage(std::string_view preference) {
  base::MutexLock lock(language_mu_);
  reasoning_language_ = display::NormalizeReasoningLanguage(preference);
}

void Agent::SetResponseLanguage(std::string_view preference) {
  base::MutexLock lock(language_mu_);
  response_language_ = display::NormalizeResponseLanguage(preference);
}

std::string Agent::ReasoningLanguage() const {
  base::MutexLock lock(language_mu_);
  return reasoning_language_;
}

std::string Agent::ResponseLanguage() const {
  base::MutexLock lock(language_mu_);
  return response_language_;
}

void Agent::SetGate(std::shared_ptr<turn::Gate> gate) {
  base::WriterMutexLock lock(gate_mu_);
  gate_ = std::move(gate);
}

std::shared_ptr<turn::Gate> Agent::GateSnapshot() const {
  base::ReaderMutexLock lock(gate_mu_);
  return gate_;
}

void Agent::SetRecoveryIdentity(std::string_view agent_id, std::string_view task_id) {
  recovery_agent_id_ = Trimmed(agent_id);
  recovery_task_id_ = Trimmed(task_id);
}

void Agent::SetSink(std::shared_ptr<event::Sink> sink) {
  sink_ = sink ? std::move(sink) : event::NoopSink();
}

void Agent::SetNeighbours(const Neighbours& neighbours) { neighbours_ = neighbours.WithDefaults(); }

void Agent::SetContextPreparer(std::shared_ptr<sampling::ContextPreparer> preparer) {
  if (preparer) context_preparer_ = std::move(preparer);
}

transcript::Usage Agent::LastUsage() const {
  base::MutexLock lock(usage_mu_);
  return last_usage_;
}

std::pair<int64_t, int64_t> Agent::SessionCache() const {
  return {cache_hit_.load(), cache_miss_.load()};
}

std::string Agent::SessionPath() const {
  base::MutexLock lock(compaction_mu_);
  return session_path_;
}

std::shared_ptr<session::Session> Agent::Session() const {
  base::MutexLock lock(conversation_mu_);
  return conversation_;
}

void Agent::SetSession(std::shared_ptr<session::Session> session) {
  {
    base::MutexLock lock(conversation_mu_);
    conversation_ = session;
  }
  cache_hit_.store(0);
  cache_miss_.store(0);
  {
    base::MutexLock lock(usage_mu_);
    last_usage_ = {};
  }
  strong_projection_ = {};
  {
    base::MutexLock lock(compaction_mu_);
    cache_state_ = "unknown";
  }
  neighbours_.PinnedContext->DiscardStagedPinnedContext();
  repeat_failures_.clear();
  repeat_scope_.clear();
  pending_.PreserveEvidence = false;
  pending_.FinalReadinessRecovery = false;
  pending_.FinalReadinessRecoveryPrepared = false;
}

std::string Agent::WithTurnPreferences(std::string_view text) const {
  return display::WithTurnPreferences(text, ResponseLanguage(), ReasoningLanguage());
}

void Agent::AppendHostMessage(std::string_view text) {
  std::shared_ptr<session::Session> session = Session();
  if (!session) return;
  transcript::Message message;
  message.Role = transcript::kRoleUser;
  message.Origin = transcript::kOriginHost;
  message.Content = WithTurnPreferences(text);
  session->Add(message);
}

base::Context Agent::WithAgentContext(const base::Context& ctx) const {
  base::Context out = jobs_ ? jobs::WithManager(ctx, jobs_) : jobs::WithoutManager(ctx);
  return planmode::WithActive(out, PlanMode());
}

bool Agent::ClosedLoopActive() const {
  if (turn_ && turn_->DeliveryScopeActive) return true;
  if (has_plan_contract_) return true;
  if (!turn_) return false;
  if (turn_->Constraints.PolicyFloor == taskcontract::kPolicyFloorDelivery) return true;
  if (turn_->Engine) {
    for (const taskcontract::Obligation& duty : turn_->Engine->Snapshot().Obligations) {
      if (duty.Enforcement == 2) return true;
    }
  }
  return false;
}

base::Result<std::function<void()>> Agent::ReserveParentWrite(const tool::Tool* tool,
                                                              std::string_view args, bool skip) {
  std::function<void()> nothing = [] {};
  if (!write_scheduler_ || config_.SubagentDepth != 0 || skip || tool == nullptr) return nothing;
  const std::string name = tool->Name();
  if (!IsFileWritingTool(name) && name != "bash" && !name.starts_with("mcp__")) return nothing;
  WritePathSet paths;
  if (parent_write_reservation_) {
    base::Result<WritePathSet> set =
        parent_write_reservation_(config_.WriteWorkspaceRoot, name, args);
    if (!set) return base::Fail(std::move(set).error());
    paths = std::move(set).value();
  } else {
    // Without a way to read the call's paths the claim covers the
    // workspace: a conflict is then reported rather than missed.
    paths.WholeWorkspace = true;
    paths.WorkspaceRoot = config_.WriteWorkspaceRoot;
  }
  return write_scheduler_->ReserveParentWrite(paths);
}

std::vector<transcript::ToolSchema> Agent::ProviderToolSchemas(const base::Context& ctx) const {
  if (!tools_) return {};
  if (provider_) {
    const std::optional<bool> supports = provider_->Capabilities().SupportsTools;
    if (supports.has_value() && !*supports) return {};
  }
  return tools_->Schemas();
}

base::Result<provider::Request> Agent::PrepareSamplingRequest(const base::Context& ctx) {
  sampling::RequestSources sources;
  sources.Provider = provider_;
  sources.ToolSchemas = [this](const base::Context& c) { return ProviderToolSchemas(c); };
  sources.Context = context_preparer_;
  sources.Interceptors = interceptors_;
  sources.Admission = admission_;
  sources.Strong = &strong_projection_;
  sources.Temperature = config_.Temperature;
  sources.MaxOutputTokens = config_.MaxOutputTokens;
  sources.StrictAlternatingRoles = config_.StrictAlternatingRoles;
  sampling::RequestPreparer preparer(std::move(sources));
  return preparer.Prepare(ctx);
}

void Agent::RecordStreamUsage(const transcript::Usage& usage) {
  if (turn_) turn_->LastReasoning = usage.ReasoningTokens;
  {
    base::MutexLock lock(usage_mu_);
    last_usage_ = usage;
  }
  cache_hit_.fetch_add(usage.CacheHitTokens);
  cache_miss_.fetch_add(usage.CacheMissTokens);
}

stream::StreamResult Agent::StreamOneAttempt(const base::Context& ctx, TurnRuntime& turn, int step,
                                             int64_t attempt) {
  stream::StreamResult result;
  if (ctx.Done()) {
    result.Err = ctx.Err();
    return result;
  }
  base::Result<provider::Request> frozen = PrepareSamplingRequest(ctx);
  if (!frozen) {
    result.Err = frozen.error();
    return result;
  }
  const std::string attempt_id = NewStreamAttemptId(attempt, *clock_);
  EmitStreamAttempt(sink_.get(), attempt_id, "begin", attempt, "", {});

  stream::StreamServices services;
  const provider::Request request = std::move(frozen).value();
  services.PrepareRequest = [&request](const base::Context&) -> base::Result<provider::Request> {
    return sampling::FreezeProviderRequest(request);
  };
  services.OpenStream =
      [this](const base::Context& c,
             const provider::Request& r) -> base::Result<base::Channel<transcript::Chunk>> {
    return sampling::StreamProviderRequest(c, *provider_, admission_.get(), r);
  };
  services.Provider = provider_.get();
  services.ReasoningByteLimit = config_.ReasoningByteLimit;
  services.Hooks = hooks_.get();
  services.ToolReadOnly = [this](std::string_view name) {
    if (!tools_) return false;
    tool::NameResolution resolved = tools_->ResolveCall(name);
    return resolved.Tool && resolved.Candidates.empty() && resolved.Tool->ReadOnly();
  };
  services.RecordUsage = [this](const transcript::Usage& usage) { RecordStreamUsage(usage); };

  result = stream::StreamWithFrozen(
      ctx, stream::StreamAttempt{.Step = step, .AttemptId = attempt_id}, sink_.get(), services);
  if (!result.Err && sampling::IsEmptyStreamResult(result.Text, result.Reasoning, result.Calls,
                                                   result.ResponsesItems, result.ServerSearch)) {
    result.Err = base::Wrap(provider::kErrEmptyProviderResponse, "sampling");
  }
  // A final failure leaves its attempt open: the round failed, and no later
  // attempt replaces what it showed.
  if (!result.Err) EmitStreamAttempt(sink_.get(), attempt_id, "commit", attempt, "", {});
  return result;
}

void Agent::EmitTurnPhase(std::string_view name) {
  if (name.empty() || !turn_) return;
  turn_->Phase = {.Last = std::string(name), .At = clock_->Monotonic()};
  event::Event ev;
  ev.Kind = event::Kind::kTurnPhase;
  ev.Text = std::string(name);
  ev.PhaseName = std::string(name);
  sink_->Emit(ev);
}

void Agent::EmitNotice(std::string_view code, event::Level level, std::string text,
                       std::string detail) {
  event::Event ev;
  ev.Kind = event::Kind::kNotice;
  ev.Code = std::string(code);
  ev.Level = level;
  ev.Text = std::move(text);
  ev.Detail = std::move(detail);
  sink_->Emit(ev);
}

// ---- neighbours --------------------------------------------------------------------

void UsageReporter::EmitTurnUsage(const base::Context&, Agent& agent, TurnRuntime&,
                                  const std::optional<transcript::Usage>& usage,
                                  const event::CacheDiagnostics& diagnostics) {
  if (!usage) return;
  event::Event ev;
  ev.Kind = event::Kind::kUsage;
  ev.Usage = usage;
  ev.ModelRef = agent.Config().ModelRef;
  ev.UsageSource = agent.Config().UsageSource;
  ev.CacheDiagnostics = diagnostics;
  const auto [hit, miss] = agent.SessionCache();
  ev.SessionHit = hit;
  ev.SessionMiss = miss;
  agent.Sink()->Emit(ev);
}

Neighbours Neighbours::Neutral() { return Neighbours{}.WithDefaults(); }

Neighbours Neighbours::WithDefaults() const {
  Neighbours out = *this;
  if (!out.Batch) out.Batch = std::make_shared<SerialToolBatch>();
  if (!out.FinalReadiness) out.FinalReadiness = std::make_shared<turn::FinalReadiness>();
  if (!out.Steering) out.Steering = std::make_shared<turn::Steering>();
  if (!out.TodoContinuation) out.TodoContinuation = std::make_shared<turn::TodoContinuation>();
  if (!out.IncompleteReads) out.IncompleteReads = std::make_shared<turn::IncompleteReads>();
  if (!out.TurnFinalizers) out.TurnFinalizers = std::make_shared<turn::TurnFinalizers>();
  if (!out.RunBoundaries) out.RunBoundaries = std::make_shared<turn::RunBoundaries>();
  if (!out.UsageReporter) out.UsageReporter = std::make_shared<turn::UsageReporter>();
  if (!out.TurnShadows) out.TurnShadows = std::make_shared<turn::TurnShadows>();
  if (!out.ExtensionHooks) out.ExtensionHooks = std::make_shared<turn::ExtensionHooks>();
  if (!out.PinnedContext) out.PinnedContext = std::make_shared<turn::PinnedContext>();
  if (!out.ProtocolRecovery) out.ProtocolRecovery = std::make_shared<turn::ProtocolRecovery>();
  return out;
}

}  // namespace quillmar::agent::turn
