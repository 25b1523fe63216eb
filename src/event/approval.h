// The approval prompt of kind "approval_request": what is asked, the
// routing facts that never leave the process, and the two special kinds
// (a recovery plan, write access to folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::event {

// Routing facts of an approval; never sent on the wire.
struct ApprovalMetadata {
  std::string SessionId;
  std::string TargetId;
  std::string WorkspaceRoot;
  std::string Transport;
  std::string Scope;
  std::string Risk;
  std::string LeaseId;

  bool operator==(const ApprovalMetadata&) const = default;
};

// An approval that asks to accept a recovery plan.
struct RecoveryApproval {
  std::string SourceAgent;
  std::string FailedTool;
  std::string FailedSummary;
  std::string Diagnosis;
  std::string NextTool;
  std::string NextAction;
  std::string ChangeKind;
  std::string ChangeRationale;
  std::string ReviewRationale;
  std::string PlanBefore;
  std::string PlanAfter;
  bool CanGrantTask = false;
  std::string TaskGrantScope;

  bool operator==(const RecoveryApproval&) const = default;
};

// An approval that asks for write access to folders. Both lists always
// encode as JSON arrays.
struct WriteAccessApproval {
  std::vector<std::string> Directories;
  std::vector<std::string> DisplayDirectories;  // the same folders as shown to the user
  std::string Justification;
  bool BroadHomeAccess = false;
  bool OrdinaryPermissionNeeded = false;
  bool PersistAllowed = false;

  bool operator==(const WriteAccessApproval&) const = default;
};

// Values of Approval::Kind.
inline constexpr std::string_view kApprovalRecovery = "recovery";
inline constexpr std::string_view kApprovalWriteAccess = "write_access";

// The prompt of kind "approval_request".
struct Approval {
  std::string ID;  // the answer names it
  std::string Tool;
  std::string Subject;  // a command, a path
  std::string Reason;
  std::optional<ApprovalMetadata> Metadata;  // not sent on the wire
  std::string RawInput;                      // not sent on the wire; JSON text
  bool Fresh = false;                        // for this call only: no standing grant is offered
  std::string Kind;                          // empty, "recovery" or "write_access"
  std::optional<RecoveryApproval> Recovery;
  std::optional<WriteAccessApproval> WriteAccess;

  bool operator==(const Approval&) const = default;
};

}  // namespace quillmar::event
