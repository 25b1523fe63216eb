// The enumerated texts of remote work: how a target is reached, what a
// grant covers, how tools run there and how its workspace folder is chosen.
// Each kind is text (its JSON form is the text itself), so that a value
// written by a newer program survives a round trip through this one.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::target {

// How the target is reached; "local" means no remote target.
using Transport = std::string;
inline constexpr std::string_view kTransportLocal = "local";
inline constexpr std::string_view kTransportSsh = "ssh";
inline constexpr std::string_view kTransportHttp = "http";

// What a permission covers: "system" for shell commands that need superuser
// rights, "workspace" for everything else.
using ScopeKind = std::string;
inline constexpr std::string_view kScopeWorkspace = "workspace";
inline constexpr std::string_view kScopeSystem = "system";

// What the target is used for; front ends fill in "workspace".
using TargetScope = std::string;
inline constexpr std::string_view kTargetScopeWorkspace = "workspace";

// The approval mode a front end chose for the target.
using ApprovalScope = std::string;
inline constexpr std::string_view kApprovalScopeSession = "session";
inline constexpr std::string_view kApprovalScopeLease = "lease";

// How workspace tools run on the target: over plain SSH, through a helper
// daemon installed and started automatically, or one the user manages.
using WorkspaceToolBackend = std::string;
inline constexpr std::string_view kBackendDirectSsh = "direct_ssh";
inline constexpr std::string_view kBackendDaemonAuto = "daemon_auto";
inline constexpr std::string_view kBackendDaemonManual = "daemon_manual";

// The user's preference between direct execution and the helper; empty is
// unset.
using ExecutionPreference = std::string;
inline constexpr std::string_view kExecutionAuto = "auto";
inline constexpr std::string_view kExecutionDirect = "direct";
inline constexpr std::string_view kExecutionHelper = "helper";

// Whether the helper may be installed after asking; empty is unset.
using ProvisionPolicy = std::string;
inline constexpr std::string_view kProvisionAsk = "ask";
inline constexpr std::string_view kProvisionNever = "never";

using WorkspaceMode = std::string;
inline constexpr std::string_view kWorkspaceModeAuto = "auto";
inline constexpr std::string_view kWorkspaceModeCustom = "custom";

using WorkspaceState = std::string;
inline constexpr std::string_view kWorkspaceReady = "ready";
inline constexpr std::string_view kWorkspaceNeedsAttention = "needs_attention";
inline constexpr std::string_view kWorkspaceUnavailable = "unavailable";

using WorkspaceSource = std::string;
inline constexpr std::string_view kSourceCustom = "custom";
inline constexpr std::string_view kSourceHome = "home";
inline constexpr std::string_view kSourceMountedDisk = "mounted_disk";

using FactConfidence = std::string;
inline constexpr std::string_view kConfidenceExact = "exact";
inline constexpr std::string_view kConfidenceCompatible = "compatible";
inline constexpr std::string_view kConfidenceUnknown = "unknown";

// text trimmed and lower-cased: "" (unset), "auto", "direct" or "helper".
// Anything else fails with "unknown execution preference \"<text>\"",
// quoting text as given.
[[nodiscard]] base::Result<ExecutionPreference> ParseExecutionPreference(std::string_view text);

// text trimmed and lower-cased: "" (unset), "ask" or "never". Anything else
// fails with "unknown provision policy \"<text>\"".
[[nodiscard]] base::Result<ProvisionPolicy> ParseProvisionPolicy(std::string_view text);

}  // namespace quillmar::target
