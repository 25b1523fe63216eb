// The session-context block a turn carries: a small versioned description
// of the runtime environment, the workspace, background memory and the
// skills catalog, built by the session controller for every turn and handed
// to the agent in the turn's context (TurnContextBundle). Before the turn's
// messages are added, the agent appends the block as a host-written user
// message unless the model can already see this exact snapshot, and records
// why it did for the prompt-cache diagnostics.
//
// Reading and writing the block itself belongs to the session context; the
// agent only compares snapshots, through the SessionContextCodec it is
// given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "event/cache_diagnostics.h"
#include "session/session.h"
#include "transcript/message.h"

namespace quillmar::agent::turncontext {

struct SessionContextSections {
  std::string Environment;
  std::string Workspace;
  std::string BackgroundMemory;
  std::string SkillsCatalog;

  bool operator==(const SessionContextSections&) const = default;
};

// One session-context block.
struct SessionContextSnapshot {
  int64_t Version = 0;  // 1 for the current block format
  std::string Digest;   // 64 lower-case hex digits
  std::string Content;  // the whole block
  SessionContextSections Sections;

  bool operator==(const SessionContextSnapshot&) const = default;
};

struct SectionStat {
  std::string Digest;  // empty for an empty section
  int64_t Chars = 0;

  bool operator==(const SectionStat&) const = default;
};

struct SessionContextStats {
  SectionStat Environment;
  SectionStat Workspace;
  SectionStat BackgroundMemory;
  SectionStat SkillsCatalog;

  bool operator==(const SessionContextStats&) const = default;
};

// The session context's own reading of its blocks.
struct SessionContextCodec {
  // The snapshot of a well-formed block whose stated digest matches its
  // body; nothing otherwise.
  std::function<std::optional<SessionContextSnapshot>(std::string_view)> Parse;
  // Per-section statistics; when absent, each section's SHA-256 (none for
  // an empty one) and its length in characters.
  std::function<SessionContextStats(const SessionContextSections&)> SectionDiagnostics;
};

enum class TurnContextRole : int { kExecutor = 0, kPlanner = 1 };
// "executor" or "planner".
std::string_view RoleName(TurnContextRole role);

struct TurnContextBundle {
  SessionContextSnapshot Executor;
  SessionContextSnapshot Planner;
  // Send only while no session-context message is visible; never re-send
  // a changed snapshot.
  bool BootstrapOnly = false;
};

// ctx carrying bundle, when either snapshot has content; ctx as it was
// otherwise.
base::Context WithTurnContextBundle(const base::Context& ctx, TurnContextBundle bundle);
// ctx carrying the turn's role (the planner/executor coordinator sets the
// planner role for planning turns).
base::Context WithTurnContextRole(const base::Context& ctx, TurnContextRole role);

// The snapshot of the turn's role when its content parses and matches the
// bundle's digest, with the bundle's bootstrap flag; an empty snapshot (and
// no flag) otherwise.
struct TurnContextRead {
  SessionContextSnapshot Snapshot;
  bool BootstrapOnly = false;
  TurnContextRole Role = TurnContextRole::kExecutor;
};
TurnContextRead TurnContextFromContext(const base::Context& ctx, const SessionContextCodec& codec);

// A user message from the host whose content parses as a session-context
// block. Fold planning keeps these out of folds.
bool IsSessionContextMessage(const transcript::Message& message, const SessionContextCodec& codec);
// The snapshot of the newest session-context message.
std::optional<SessionContextSnapshot> LatestTurnContextSnapshot(
    const std::vector<transcript::Message>& messages, const SessionContextCodec& codec);

// Why the block was sent.
inline constexpr std::string_view kReasonFirstSeen = "first_seen";
inline constexpr std::string_view kReasonLegacyResume = "legacy_resume";
inline constexpr std::string_view kReasonRuntimeChanged = "runtime_changed";
inline constexpr std::string_view kReasonMemoryChanged = "memory_changed";
inline constexpr std::string_view kReasonSkillsChanged = "skills_changed";
inline constexpr std::string_view kReasonSnapshotChanged = "snapshot_changed";

// The decision of one turn, kept for its cache diagnostics.
struct TurnContextDiagnostics {
  SessionContextSnapshot Snapshot;
  SessionContextStats Stats;
  std::string Target;                // "executor" or "planner"
  std::vector<std::string> Reasons;  // empty when nothing was sent

  bool operator==(const TurnContextDiagnostics&) const = default;
};

// The event form; nothing for a snapshot without content.
std::optional<event::SessionContextDiagnostics> EventSessionContextDiagnostics(
    const TurnContextDiagnostics& diagnostics);

// The session-context part of a request's prefix shape: the digest of the
// newest visible session-context message, and the prefix hash that folds
// it into the stable one (16 hex digits). Nothing when none is visible.
struct SessionContextShape {
  std::string SessionContextDigest;
  std::string PrefixHash;
};
std::optional<SessionContextShape> CaptureTurnContextShape(
    std::string_view stable_prefix_hash, const std::vector<transcript::Message>& visible,
    const SessionContextCodec& codec);

// The agent's side: decides and appends the block of each turn.
class TurnContext {
 public:
  struct Host {
    // The agent's session; null when it has none.
    std::function<std::shared_ptr<session::Session>()> Session;
    // What the model sees now.
    std::function<std::vector<transcript::Message>()> ModelVisibleMessages;
    SessionContextCodec Codec;
  };
  explicit TurnContext(Host host);

  // The block message, when one is due this turn; records the decision.
  struct Prepared {
    transcript::Message Message;
    bool Due = false;
  };
  Prepared PrepareTurnContext(const base::Context& ctx);

  // Appends the block when due, then messages, in one batch; true when the
  // block was appended.
  bool AppendTurnContextAndMessages(const base::Context& ctx,
                                    const std::vector<transcript::Message>& messages);
  bool AppendTurnContextAndUser(const base::Context& ctx, const transcript::Message& user);
  bool AppendTurnContext(const base::Context& ctx);

  TurnContextDiagnostics Diagnostics() const;
  // Fills the session-context record of a cache-diagnostics event.
  void AttachSessionContextDiagnostics(event::CacheDiagnostics& diagnostics) const;

 private:
  Host host_;
  mutable base::Mutex mu_;
  TurnContextDiagnostics diagnostics_ GUARDED_BY(mu_);
};

}  // namespace quillmar::agent::turncontext
