// The kind of an Event. The integers are fixed: the turn-event ledger and the
// wire form key on them and the coalescer tests them. Producers always set
// the kind explicitly; a zero Event is a "turn started" event.
#pragma once

namespace quillmar::event {

enum class Kind : int {
  kTurnStarted = 0,
  kReasoning = 1,  // a piece of streamed reasoning
  kText = 2,       // a piece of streamed answer text
  kMessage = 3,    // the complete answer text of one model reply
  kToolDispatch = 4,
  kToolResult = 5,
  kUsage = 6,
  kNotice = 7,
  kPhase = 8,
  kApprovalRequest = 9,
  kAskRequest = 10,
  kTurnDone = 11,
  kCompactionStarted = 12,
  kCompactionDone = 13,
  kToolProgress = 14,
  kMcpSurfaceReady = 15,
  kRetrying = 16,
  kSteer = 17,
  kGuardianAssessment = 18,
  kExtensionSurface = 19,
  kExtensionStatus = 20,
  kStreamAttempt = 21,
  kContextMaintenance = 22,
  kWorkspaceChanged = 23,
  kTurnPhase = 24,
  kCompletionSummary = 25,
  kToolResultPreview = 26,
  kTurnStatus = 27,
  kPromptAnswered = 28,
  kMcpInteraction = 29,
  kSessionChanged = 30,
};

// Number of kinds; integers outside 0 .. kKindCount-1 name no kind.
inline constexpr int kKindCount = 31;

}  // namespace quillmar::event
