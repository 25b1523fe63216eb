#include "eventwire/to_wire.h"

#include "base/json.h"
#include "event/cost_quote_sink.h"
#include "eventwire/kind_names.h"

namespace quillmar::eventwire {
namespace {

using event::Kind;

Tool ToWireTool(const event::Tool& t) {
  Tool out;
  out.ID = t.ID;
  out.Name = t.Name;
  out.Args = t.Args;
  out.ResolvedName = t.ResolvedName;
  out.CapabilityId = t.CapabilityId;
  out.Output = t.Output;
  out.Err = t.Err;
  out.ReadOnly = t.ReadOnly;
  out.Truncated = t.Truncated;
  out.DurationMs = t.DurationMs;
  out.StartedAt = t.StartedAt;
  out.EndedAt = t.EndedAt;
  out.Partial = t.Partial;
  out.ArgChars = t.ArgChars;
  out.Refreshed = t.Refreshed;
  out.ParentId = t.ParentId;
  out.AttemptId = t.AttemptId;
  out.SubagentRef = t.SubagentRef;
  out.SubagentStatus = t.SubagentStatus;
  out.SubagentErrorCode = t.SubagentErrorCode;
  out.SubagentRetryable = t.SubagentRetryable;
  out.Diff = t.FileDiff.Diff;
  out.Added = t.FileDiff.Added;
  out.Removed = t.FileDiff.Removed;
  out.Profile = t.Profile;
  out.Execution = t.Execution;
  out.Diagnostic = t.Diagnostic;
  return out;
}

// The counts every usage record carries.
Usage UsageCounts(const transcript::Usage& u) {
  Usage out;
  out.PromptTokens = u.PromptTokens;
  out.CompletionTokens = u.CompletionTokens;
  out.TotalTokens = u.TotalTokens;
  out.CacheHitTokens = u.CacheHitTokens;
  out.CacheMissTokens = u.CacheMissTokens;
  out.ReasoningTokens = u.ReasoningTokens;
  out.Estimated = u.Estimated;
  return out;
}

std::optional<Usage> ToWireUsage(const event::Event& e) {
  if (!e.Usage) return std::nullopt;
  Usage out = UsageCounts(*e.Usage);
  out.ContextPromptTokens = e.Usage->ContextPromptTokens;
  out.ContextCompletionTokens = e.Usage->ContextCompletionTokens;
  out.ContextReasoningTokens = e.Usage->ContextReasoningTokens;
  out.ContextCacheHitTokens = e.Usage->ContextCacheHitTokens;
  out.ContextCacheMissTokens = e.Usage->ContextCacheMissTokens;
  out.Source = e.UsageSource;
  out.SessionCacheHitTokens = e.SessionHit;
  out.SessionCacheMissTokens = e.SessionMiss;
  out.CacheDiagnostics = ToWireCacheDiagnostics(e.CacheDiagnostics);

  std::optional<billing::CostQuote> quote = e.CostQuote;
  if (!quote && e.Pricing) quote = event::EnsureCostQuote(nullptr, e);
  if (!quote) return out;
  out.CostComplete = quote->CostComplete;
  out.DisplayComplete = quote->DisplayComplete;
  out.DisplayStatus = quote->DisplayStatus;
  out.AggregateMode = quote->AggregateMode;
  out.OriginalTotals = quote->OriginalTotals;
  if (quote->Selected) {
    out.Cost = quote->Selected->Float64();
    out.CostUsd = out.Cost;
    out.Currency = quote->LegacyCurrencySymbol();
    out.CurrencyCode = quote->LegacyCurrencyCode();
  }
  out.CostQuote = std::move(quote);
  return out;
}

Approval ToWireApproval(const event::Approval& a) {
  Approval out;
  out.ID = a.ID;
  out.Tool = a.Tool;
  out.Subject = a.Subject;
  out.Reason = a.Reason;
  out.Fresh = a.Fresh;
  out.Kind = a.Kind;
  out.Recovery = a.Recovery;
  // Both folder lists are arrays by construction: they always encode as [].
  out.WriteAccess = a.WriteAccess;
  return out;
}

ExtensionFormField ToWireFormField(const event::ExtensionFormField& f) {
  ExtensionFormField out;
  out.Key = f.Key;
  out.Label = f.Label;
  out.Kind = f.Kind;
  out.Options = f.Options;
  out.Required = f.Required;
  if (f.Default) {
    // A default that is no valid JSON text is left out rather than failing
    // the whole event.
    if (base::Result<std::string> text = base::CompactJson(*f.Default)) out.Default = *text;
  }
  return out;
}

}  // namespace

bool AskQuestionRequired(const event::AskQuestion& question) { return !question.Optional; }

Ask ToWireAsk(std::string_view id, const std::vector<event::AskQuestion>& questions) {
  Ask out;
  out.ID = std::string(id);
  out.Questions.reserve(questions.size());
  for (const event::AskQuestion& q : questions) {
    AskQuestion wire;
    wire.ID = q.ID;
    wire.Header = q.Header;
    wire.Prompt = q.Prompt;
    wire.Kind = q.Kind;
    wire.Placeholder = q.Placeholder;
    wire.Required = AskQuestionRequired(q);
    wire.Options = q.Options;
    wire.Multi = q.Multi;
    out.Questions.push_back(std::move(wire));
  }
  return out;
}

Guardian ToWireGuardian(const event::GuardianResult& g) {
  Guardian out;
  out.ID = g.ID;
  out.Tool = g.Tool;
  out.Subject = g.Subject;
  out.Outcome = g.Outcome;
  out.RiskLevel = g.RiskLevel;
  out.UserAuthorization = g.UserAuthorization;
  out.Rationale = g.Rationale;
  out.DurationMs = g.DurationMs;
  if (!g.Usage) return out;
  out.Usage = UsageCounts(*g.Usage);
  if (!g.Pricing) return out;
  event::Event priced;
  priced.Kind = Kind::kUsage;
  priced.Usage = g.Usage;
  priced.Pricing = g.Pricing;
  std::optional<billing::CostQuote> quote = event::EnsureCostQuote(nullptr, priced);
  if (!quote) return out;
  out.Usage->Cost = quote->LegacyCostFloat();
  out.Usage->CostUsd = out.Usage->Cost;
  out.Usage->Currency = quote->LegacyCurrencySymbol();
  out.Usage->CurrencyCode = quote->LegacyCurrencyCode();
  out.Usage->CostQuote = std::move(quote);
  return out;
}

std::optional<CacheDiagnostics> ToWireCacheDiagnostics(
    const std::optional<event::CacheDiagnostics>& diagnostics) {
  return diagnostics;
}

std::optional<ExtensionSurface> ToWireExtensionSurface(
    const std::optional<event::ExtensionSurfacePayload>& payload) {
  if (!payload) return std::nullopt;
  ExtensionSurface out;
  out.PluginId = payload->PluginId;
  out.SurfaceId = payload->SurfaceId;
  out.SessionId = payload->SessionId;
  out.Generation = payload->Generation;
  out.Kind = payload->Kind;
  out.Status = payload->Status;
  out.Card = payload->Card;
  out.Notification = payload->Notification;
  if (payload->Form) {
    ExtensionForm form;
    form.Title = payload->Form->Title;
    form.Message = payload->Form->Message;
    form.Fields.reserve(payload->Form->Fields.size());
    for (const event::ExtensionFormField& f : payload->Form->Fields) {
      form.Fields.push_back(ToWireFormField(f));
    }
    out.Form = std::move(form);
  }
  return out;
}

DecisionReceipt ToWireDecisionReceipt(const transcript::DecisionReceipt& receipt) {
  return receipt;
}

McpInteraction ToWireMcpInteraction(const event::McpInteraction& interaction) {
  return interaction;
}

std::vector<MemoryCitation> ToWireMemoryCitations(
    const std::vector<transcript::MemoryCitation>& citations) {
  std::vector<MemoryCitation> out;
  for (const transcript::MemoryCitation& c : citations) {
    if (c.Id.empty() && c.Source.empty() && c.Note.empty()) continue;
    out.push_back(c);
  }
  return out;
}

Event ToWire(const event::Event& e) {
  Event out;
  out.Kind = std::string(KindName(e.Kind).value_or(""));
  out.TurnId = e.TurnId;
  out.Seq = e.Sequence;
  out.Status = e.Status;
  out.Text = e.Text;
  out.Detail = e.Detail;
  out.Reasoning = e.Reasoning;
  out.ItemId = e.ItemId;
  out.PromptKind = e.PromptKind;
  out.SessionPath = e.SessionPath;
  out.SessionReset = e.SessionReset;
  out.MemoryCitations = ToWireMemoryCitations(e.MemoryCitations);

  switch (e.Kind) {
    case Kind::kToolDispatch:
    case Kind::kToolResult:
    case Kind::kToolProgress:
    case Kind::kToolResultPreview:
      out.Tool = ToWireTool(e.Tool);
      break;
    case Kind::kUsage:
      out.Usage = ToWireUsage(e);
      break;
    case Kind::kNotice:
      out.Code = e.Code;
      if (e.DecisionReceipt) out.DecisionReceipt = ToWireDecisionReceipt(*e.DecisionReceipt);
      out.Level = e.Level == event::Level::kWarn ? "warn" : "info";
      break;
    case Kind::kApprovalRequest:
      out.Approval = ToWireApproval(e.Approval);
      break;
    case Kind::kAskRequest:
      out.Ask = ToWireAsk(e.Ask.ID, e.Ask.Questions);
      break;
    case Kind::kTurnDone:
      out.Outcome = e.Outcome;
      out.CheckpointTurn = e.CheckpointTurn;
      out.Receipt = e.Receipt;
      out.ProtocolRecovery = e.ProtocolRecovery;
      out.Diagnostic = e.Diagnostic;
      out.Readiness = e.Readiness;
      if (e.Err) out.Err = e.Err.Message();
      break;
    case Kind::kCompactionStarted:
    case Kind::kCompactionDone:
      out.Compaction = e.Compaction;
      break;
    case Kind::kRetrying:
      out.Recovery = e.Recovery;
      out.RetryAttempt = e.RetryAttempt;
      out.RetryMax = e.RetryMax;
      out.RetryScope = e.RetryScope;
      break;
    case Kind::kGuardianAssessment:
      out.Guardian = ToWireGuardian(e.Guardian);
      break;
    case Kind::kExtensionSurface:
    case Kind::kExtensionStatus:
      out.Extension = ToWireExtensionSurface(e.Extension);
      break;
    case Kind::kStreamAttempt:
      out.StreamAttempt = e.StreamAttempt;
      break;
    case Kind::kContextMaintenance:
      out.Maintenance = e.Maintenance;
      break;
    case Kind::kWorkspaceChanged:
      out.Workspace = e.Workspace.value_or(event::WorkspaceChangedPayload{});
      break;
    case Kind::kTurnPhase:
      out.Phase = e.PhaseName.empty() ? e.Text : e.PhaseName;
      break;
    case Kind::kCompletionSummary:
      out.Completion = e.Completion;
      break;
    case Kind::kMcpInteraction:
      out.McpInteraction = ToWireMcpInteraction(e.McpInteraction);
      break;
    default:
      // turn_started, reasoning, text, message, phase, mcp_surface_ready,
      // steer, turn_status, prompt_answered, session_changed and unknown
      // integers carry the common fields only.
      break;
  }
  return out;
}

}  // namespace quillmar::eventwire
