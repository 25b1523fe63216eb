// The description of a machine a session works on: how it is reached, where
// its workspace is and how that folder was chosen, how tools run there, and
// what is known about it. Front ends build a profile, the session factory
// and the remote workspace execution consume it, and the session metadata
// stores it under "target". Its JSON form is in target_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"
#include "target/facts.h"
#include "target/kinds.h"

namespace quillmar::target {

// How the workspace folder on the target is chosen.
struct WorkspacePolicy {
  WorkspaceMode Mode;
  std::string PreferredMountId;
  std::string CustomPath;  // for mode "custom"
  // Free space the folder's disk must have; 0 lets the chooser use its
  // default.
  std::uint64_t MinimumFreeBytes = 0;
  bool AllowTemporaryFallback = false;
};

// One folder considered for the workspace.
struct WorkspaceCandidate {
  std::string Path;
  std::string MountId;
  std::string MountPoint;
  std::string FilesystemType;
  std::uint64_t AvailableBytes = 0;
  std::uint64_t TotalBytes = 0;
  bool Persistent = false;
  bool Writable = false;
  bool SystemFilesystem = false;
  bool Temporary = false;
  bool Network = false;
  bool Removable = false;
  bool RequiresActivation = false;
  // From "system_filesystem", "temporary_filesystem", "network_latency",
  // "removable_media", "low_space".
  std::vector<std::string> RiskCodes;
  WorkspaceSource Source;
};

// The outcome of choosing the workspace folder.
struct WorkspaceResolution {
  WorkspaceState State;
  std::string LoginDirectory;
  std::optional<WorkspaceCandidate> Selected;
  std::vector<WorkspaceCandidate> Candidates;
  base::WallTime CheckedAt = base::kZeroTime;
  // A machine-readable reason ("workspace_no_safe_candidate", ...).
  std::string MessageCode;
};

// Members named like their kind spell the kind target::Kind.
struct TargetProfile {
  std::string Id;  // required when a front end builds a profile
  std::string Name;
  target::Transport Transport;
  // An SSH address, or a credential-free http(s) URL for "http".
  std::string Endpoint;
  // The login secret, given by the front end or filled at run time from
  // CredentialRef. Never part of the JSON form.
  std::string Password;
  std::string CredentialRef;
  std::string WorkspaceRoot;
  std::optional<target::WorkspacePolicy> WorkspacePolicy;
  std::optional<target::WorkspaceResolution> WorkspaceResolution;
  // The session only inspects the target and needs no workspace.
  bool DiagnosticOnly = false;
  // Folders outside the workspace that tools may read but not write.
  std::vector<std::string> ReadOnlyPaths;
  std::string TaskClass;
  std::vector<std::string> TaskLocatorFeatures;
  std::uint64_t TaskEstimatedWriteBytes = 0;
  std::string HelperCommand;
  target::WorkspaceToolBackend WorkspaceToolBackend;
  target::ExecutionPreference ExecutionPreference;
  target::ProvisionPolicy ProvisionPolicy;
  std::string HelperEndpoint;
  std::string HelperInstallDir;
  bool HelperProvisionAllowed = false;
  TargetScope Scope;
  target::ApprovalScope ApprovalScope;
  // A system identifier the user chose in place of the detected one.
  std::string SystemOverride;
  std::optional<TargetFacts> Facts;
};

// A profile together with the facts in force for it.
struct ResolvedTarget {
  TargetProfile Spec;
  TargetFacts Facts;
};

}  // namespace quillmar::target
