// The small string and integer enumerations that events carry: turn
// statuses, notice levels and audiences, retry scopes, prompt kinds and the
// tool names reserved for a sub-agent's streamed progress.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::event {

// TurnStatus: where a turn stands. The transitions are the turn status
// machine's.
using TurnStatus = std::string;
inline constexpr std::string_view kTurnQueued = "queued";
inline constexpr std::string_view kTurnInProgress = "in_progress";
inline constexpr std::string_view kTurnWaitingUser = "waiting_user";
inline constexpr std::string_view kTurnCancelling = "cancelling";
inline constexpr std::string_view kTurnCompleted = "completed";
inline constexpr std::string_view kTurnFailed = "failed";
inline constexpr std::string_view kTurnInterrupted = "interrupted";
inline constexpr std::string_view kTurnProtocolFailed = "protocol_failed";

// True exactly for "completed", "failed", "interrupted" and
// "protocol_failed", compared case-sensitively.
bool Terminal(std::string_view status);

// Severity of a notice. Any other integer reads as information.
enum class Level : int { kInfo = 0, kWarn = 1 };

// Who a notice is for: empty means every viewer.
using NoticeAudience = std::string;
// The person who runs the session; chat-bot front ends do not forward these.
inline constexpr std::string_view kAudienceOperator = "operator";

// Which layer retries (kind "retrying").
using RetryScope = std::string;
inline constexpr std::string_view kRetryHeaders = "headers";    // before the stream was established
inline constexpr std::string_view kRetryStream = "stream";      // a provider back-off wait
inline constexpr std::string_view kRetryProtocol = "protocol";  // a protocol-level retry

using StreamAttemptAction = std::string;
inline constexpr std::string_view kAttemptBegin = "begin";
inline constexpr std::string_view kAttemptCommit = "commit";
inline constexpr std::string_view kAttemptDiscard = "discard";

using PromptKind = std::string;
inline constexpr std::string_view kPromptApproval = "approval";
inline constexpr std::string_view kPromptAsk = "ask";
inline constexpr std::string_view kPromptMcp = "mcp";

using TurnPhaseName = std::string;
inline constexpr std::string_view kPhaseWorking = "working";
inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhaseReviewing = "reviewing";
inline constexpr std::string_view kPhaseVerifying = "verifying";

using ProtocolRecoveryKind = std::string;
inline constexpr std::string_view kRecoveryReasoningOverflowDetected =
    "reasoning_overflow_detected";
inline constexpr std::string_view kRecoveryClientToolRejectedUnreplayableReasoning =
    "client_tool_rejected_unreplayable_reasoning";
inline constexpr std::string_view kRecoveryServerSearchHistorySalvaged =
    "server_search_history_salvaged";
inline constexpr std::string_view kRecoveryUnreplayableHistoryRepaired =
    "unreplayable_history_repaired";
inline constexpr std::string_view kRecoveryReasoningReplay400Detected =
    "reasoning_replay_400_detected";
inline constexpr std::string_view kRecoveryReasoningReplay400Recovered =
    "reasoning_replay_400_recovered";
inline constexpr std::string_view kRecoveryMissingReasoningRetryAttempted =
    "missing_reasoning_retry_attempted";
inline constexpr std::string_view kRecoveryMissingReasoningRetryRecovered =
    "missing_reasoning_retry_recovered";
inline constexpr std::string_view kRecoveryMissingReasoningRetryReplacedResponse =
    "missing_reasoning_retry_replaced_response";

// Free text naming the state of the workspace watcher.
using WorkspaceWatchState = std::string;

// A sub-agent's streamed output reaches the parent's front end as "tool
// progress" events under these tool names. Every name with the prefix is
// reserved; front ends show the four progress names and ignore the rest.
inline constexpr std::string_view kSubagentProgressPrefix = "quillmar.subagent.";
inline constexpr std::string_view kSubagentText = "quillmar.subagent.text";
inline constexpr std::string_view kSubagentNotice = "quillmar.subagent.notice";
inline constexpr std::string_view kSubagentStatus = "quillmar.subagent.status";
inline constexpr std::string_view kSubagentReasoning = "quillmar.subagent.reasoning";

// True exactly for the four progress names.
bool IsSubagentProgressName(std::string_view name);
// True for every name that begins with "quillmar.subagent.".
bool IsReservedSubagentProgressName(std::string_view name);

}  // namespace quillmar::event
