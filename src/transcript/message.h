// One transcript entry (Message) with the tool calls and side records it
// carries. The JSON form is the line format of session transcripts and feeds
// conversation fingerprints, so keys, their order and the omission rules are
// fixed: see message_json.cc.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcript/tool_execution.h"

namespace quillmar::transcript {

// JSON text carried verbatim (written compacted); empty means absent.
using RawJson = std::string;

// Role of a Message.
inline constexpr std::string_view kRoleSystem = "system";
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleAssistant = "assistant";
inline constexpr std::string_view kRoleTool = "tool";

// MessageOrigin: who produced a user-role message.
inline constexpr std::string_view kOriginUser = "user";
inline constexpr std::string_view kOriginHost = "host";

// ReasoningState: the verdict on recorded reasoning (or empty).
inline constexpr std::string_view kReasoningStateEmpty = "empty";
inline constexpr std::string_view kReasoningStateComplete = "complete";
inline constexpr std::string_view kReasoningStateIncomplete = "incomplete";
inline constexpr std::string_view kReasoningStateTruncated = "truncated";

// ToolRunState: whether the call behind a tool result ran (or empty).
inline constexpr std::string_view kToolRunCompleted = "completed";
inline constexpr std::string_view kToolRunNotStarted = "not_started";
inline constexpr std::string_view kToolRunUnknown = "unknown";

struct ThinkingBlock {
  std::string Type;  // "thinking" or "redacted_thinking"
  std::string Thinking;
  std::string Signature;
  std::string Data;  // opaque payload of a redacted block

  bool operator==(const ThinkingBlock&) const = default;
};

struct ServerSearchHit {
  std::string Title;
  std::string Url;

  bool operator==(const ServerSearchHit&) const = default;
};

// A web search the vendor ran itself inside an assistant answer.
struct ServerSearchCall {
  std::string SourcesStatus;
  std::string Id;
  std::string Query;
  std::vector<ServerSearchHit> Results;
  RawJson Raw;  // the vendor's search item

  bool operator==(const ServerSearchCall&) const = default;
};

struct DecisionReceipt {
  std::string Id;
  std::string Kind;
  std::string Tool;
  std::string Subject;
  std::string Outcome;

  bool operator==(const DecisionReceipt&) const = default;
};

struct WriteRecoveryCheck {
  std::string CallId;
  std::string Path;
  std::string State;

  bool operator==(const WriteRecoveryCheck&) const = default;
};

struct InterruptedToolSummary {
  std::string Id;
  std::string Name;
  std::vector<std::string> Files;
  int64_t Added = 0;
  int64_t Removed = 0;

  bool operator==(const InterruptedToolSummary&) const = default;
};

// Recovery facts of a turn that was interrupted.
struct InterruptedTurnRecovery {
  std::vector<WriteRecoveryCheck> WriteChecks;
  int64_t SatisfiedWrites = 0;
  int64_t Pending = 0;
  std::vector<InterruptedToolSummary> CompletedTools;
  std::vector<std::string> InterruptedTools;
  std::vector<InterruptedToolSummary> NotStartedTools;
  std::vector<InterruptedToolSummary> UnknownTools;
  bool DroppedPartialText = false;
  bool DroppedPartialReasoning = false;

  bool operator==(const InterruptedTurnRecovery&) const = default;
};

struct FinalReadinessRecovery {
  bool Pending = false;
  std::vector<std::string> Missing;
  RawJson Checkpoint;

  bool operator==(const FinalReadinessRecovery&) const = default;
};

// MCP App view of a tool result.
struct McpAppPresentation {
  std::string Server;
  std::string Tool;
  uint64_t Generation = 0;
  std::string ResourceUri;
  std::map<std::string, std::vector<std::string>> Csp;  // directive -> sources
  RawJson RawResult;
  RawJson Structured;

  bool operator==(const McpAppPresentation&) const = default;
};

// A vision model's description of a message's images; every key is written.
struct VisionSummary {
  int64_t Version = 0;        // 1
  std::string PromptVersion;  // "image-summary-v1"
  std::string ModelRef;
  std::vector<std::string> ImageDigests;
  std::string Summary;
  int64_t CreatedAt = 0;  // Unix milliseconds

  bool operator==(const VisionSummary&) const = default;
};

struct MemoryCitation {
  std::string Id;
  std::string Source;
  int64_t LineStart = 0;
  int64_t LineEnd = 0;
  std::string Note;
  std::string Kind;

  bool operator==(const MemoryCitation&) const = default;
};

// Stored raw in Message::ProtocolRecovery.
struct ProtocolRecoveryRecord {
  RawJson Evidence;
  RawJson Projected;
  int64_t Version = 0;
  std::string Id;
  std::string State;  // "pending" or "consumed"
  std::string Scope;
  std::string Fingerprint;
  int64_t Prefix = 0;
  int64_t Count = 0;
  std::string Anchor;
  uint64_t Run = 0;

  bool operator==(const ProtocolRecoveryRecord&) const = default;
};

// The id of a pending protocol recovery offered to the user.
struct ProtocolRecoveryAction {
  std::string Id;

  bool operator==(const ProtocolRecoveryAction&) const = default;
};

// One call requested by the model.
struct ToolCall {
  std::vector<RawJson> WriteIntents;
  std::string Id;
  std::string Name;
  std::string Arguments;  // JSON text, possibly truncated
  std::string ThoughtSignature;
  std::string Diff;
  int64_t Added = 0;
  int64_t Removed = 0;
  std::string ResolvedName;
  std::string CapabilityId;
  std::optional<bool> ResolvedReadOnly;  // absent when never resolved

  bool operator==(const ToolCall&) const = default;
};

// One transcript entry.
struct Message {
  std::string Role;
  std::string Origin;
  std::string Content;
  std::string RawContent;
  std::string ProviderContent;
  std::vector<std::string> Images;
  std::string ReasoningContent;
  std::string ReasoningId;
  std::string ReasoningStatus;
  std::string ReasoningSignature;
  std::string ReasoningState;
  std::vector<ThinkingBlock> ThinkingBlocks;
  std::vector<transcript::ToolCall> ToolCalls;
  std::vector<RawJson> ResponsesItems;
  std::vector<ServerSearchCall> ServerSearch;
  std::string ToolCallId;
  std::string Name;
  std::vector<MemoryCitation> MemoryCitations;
  int64_t WorkDurationMs = 0;
  int64_t CreatedAt = 0;
  bool Edited = false;
  std::string Original;
  bool LocalOnly = false;
  std::optional<transcript::DecisionReceipt> DecisionReceipt;
  std::vector<transcript::DecisionReceipt> DecisionReceipts;
  std::optional<InterruptedTurnRecovery> InterruptedTurn;
  std::optional<transcript::FinalReadinessRecovery> FinalReadinessRecovery;
  RawJson ProtocolRecovery;
  RawJson ProviderBackoff;
  std::optional<transcript::ToolExecution> ToolExecution;
  std::string ToolRunState;
  std::optional<McpAppPresentation> McpApp;
  std::optional<transcript::VisionSummary> VisionSummary;

  bool operator==(const Message&) const = default;
};

// ---- JSON ------------------------------------------------------------------

// The compact JSON line of a message (no line feed). Fails only on raw JSON
// members that are not valid JSON.
[[nodiscard]] base::Result<std::string> MarshalMessage(const Message& message);
// Reads a message; keys in any order, unknown keys ignored.
[[nodiscard]] base::Result<Message> UnmarshalMessage(std::string_view json);

// The same for a tool call, a protocol recovery record and a server search
// call on their own.
[[nodiscard]] base::Result<std::string> MarshalToolCall(const ToolCall& call);
[[nodiscard]] base::Result<ToolCall> UnmarshalToolCall(std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalProtocolRecoveryRecord(
    const ProtocolRecoveryRecord& record);
[[nodiscard]] base::Result<ProtocolRecoveryRecord> UnmarshalProtocolRecoveryRecord(
    std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalServerSearchCall(const ServerSearchCall& call);

}  // namespace quillmar::transcript
