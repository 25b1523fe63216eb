#include "session/eventlog/branch_meta.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/path.h"
#include "base/sleep.h"
#include "base/text.h"
#include "fileutil/atomic_write.h"
#include "fileutil/encoding/transcode.h"
#include "session/host_prompts.h"
#include "session/lease/lock_files.h"
#include "session/user_message.h"
#include "target/target_json.h"

namespace quillmar::session::eventlog {

const base::Error kErrSessionTitleChanged = base::New("session title changed");

namespace {

using base::JsonMember;
using base::JsonOmitEmpty;

constexpr std::array<std::chrono::milliseconds, 3> kBranchMetaLoadRetryDelays = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

constexpr base::JsonCodec<target::TargetProfile> kTargetProfileJson{&target::WriteProfileJson,
                                                                    &target::ReadProfileJson};

constexpr auto kInFlightTurnJson = base::JsonFields<InFlightTurnMeta>(
    "in-flight turn", JsonOmitEmpty("id", &InFlightTurnMeta::Id),
    JsonMember("start_message_index", &InFlightTurnMeta::StartMessageIndex),
    JsonMember("preserve_user", &InFlightTurnMeta::PreserveUser),
    JsonMember("started_at", &InFlightTurnMeta::StartedAt),
    JsonOmitEmpty("start_revision", &InFlightTurnMeta::StartRevision),
    JsonOmitEmpty("start_digest", &InFlightTurnMeta::StartDigest),
    JsonOmitEmpty("commit_digest", &InFlightTurnMeta::CommitDigest));

constexpr auto kBranchMetaJson = base::JsonFields<BranchMeta>(
    "branch meta", JsonMember("id", &BranchMeta::Id), JsonOmitEmpty("name", &BranchMeta::Name),
    JsonOmitEmpty("parent_id", &BranchMeta::ParentId),
    JsonOmitEmpty("fork_turn", &BranchMeta::ForkTurn),
    JsonOmitEmpty("fork_message_index", &BranchMeta::ForkMessageIndex),
    JsonMember("created_at", &BranchMeta::CreatedAt),
    JsonMember("updated_at", &BranchMeta::UpdatedAt),
    JsonOmitEmpty("scope", &BranchMeta::Scope),
    JsonOmitEmpty("workspace_root", &BranchMeta::WorkspaceRoot),
    JsonOmitEmpty("topic_id", &BranchMeta::TopicId),
    JsonOmitEmpty("topic_title", &BranchMeta::TopicTitle),
    JsonOmitEmpty("custom_title", &BranchMeta::CustomTitle),
    JsonOmitEmpty("model", &BranchMeta::Model),
    JsonOmitEmpty("target", &BranchMeta::Target, kTargetProfileJson),
    JsonOmitEmpty("token_mode", &BranchMeta::TokenMode),
    JsonOmitEmpty("agent_preset", &BranchMeta::AgentPreset),
    JsonOmitEmpty("quality_floor", &BranchMeta::QualityFloor),
    JsonOmitEmpty("mode", &BranchMeta::Mode),
    JsonOmitEmpty("tool_approval_mode", &BranchMeta::ToolApprovalMode),
    JsonOmitEmpty("goal", &BranchMeta::Goal), JsonOmitEmpty("recovered", &BranchMeta::Recovered),
    JsonOmitEmpty("recovery_reason", &BranchMeta::RecoveryReason),
    JsonOmitEmpty("recovery_digest", &BranchMeta::RecoveryDigest),
    JsonOmitEmpty("recovery_depth", &BranchMeta::RecoveryDepth),
    JsonOmitEmpty("recovery_preferred", &BranchMeta::RecoveryPreferred),
    JsonOmitEmpty("recovery_preferred_digest", &BranchMeta::RecoveryPreferredDigest),
    JsonOmitEmpty("revision", &BranchMeta::Revision),
    JsonOmitEmpty("content_digest", &BranchMeta::ContentDigest),
    JsonOmitEmpty("writer_id", &BranchMeta::WriterId),
    JsonOmitEmpty("schema_version", &BranchMeta::SchemaVersion),
    JsonOmitEmpty("turns", &BranchMeta::Turns), JsonOmitEmpty("preview", &BranchMeta::Preview),
    JsonOmitEmpty("listing_revision", &BranchMeta::ListingRevision),
    JsonOmitEmpty("listing_content_digest", &BranchMeta::ListingContentDigest),
    JsonOmitEmpty("in_flight_turn", &BranchMeta::InFlightTurn, kInFlightTurnJson),
    JsonOmitEmpty("dismissed_todo_batches", &BranchMeta::DismissedTodoBatches));

std::string SanitizeStoredDisplayText(const std::string& text) {
  if (base::TrimSpace(text).empty()) return {};
  return UserPreviewText(text);
}

// A file a crash left empty or zero-filled.
bool IsBlankOrZeroFilled(std::string_view bytes) {
  for (char c : bytes) {
    if (c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

void CopyListingFields(BranchMeta& meta, const BranchMeta& stored) {
  meta.SchemaVersion = stored.SchemaVersion;
  meta.Turns = stored.Turns;
  meta.Preview = stored.Preview;
  meta.ListingRevision = stored.ListingRevision;
  meta.ListingContentDigest = stored.ListingContentDigest;
}

// The transcript's modification time, or now when it cannot be examined.
base::WallTime TranscriptTimeOr(std::string_view path, base::WallTime now) {
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0) return now;
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

std::string BranchMeta::DefaultScope() const { return Scope == "project" ? "project" : "global"; }

std::string BranchMetaPath(std::string_view path) { return std::string(path) + ".meta"; }

std::string BranchId(std::string_view path) {
  if (path.empty()) return {};
  std::string name = base::BaseName(path);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

base::Result<std::string> EncodeBranchMeta(const BranchMeta& meta) {
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, meta, kBranchMetaJson);
  base::Result<std::string> text = w.Finish();
  if (!text) return text;
  text->push_back('\n');
  return text;
}

base::Result<std::optional<BranchMeta>> LoadBranchMeta(std::string_view path) {
  if (path.empty()) return std::optional<BranchMeta>();
  const std::string file = BranchMetaPath(path);
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(file);
  if (!text) {
    if (base::Is(text.error(), base::kErrNotExist)) return std::optional<BranchMeta>();
    return base::Fail(std::move(text).error());
  }
  base::Result<BranchMeta> meta = base::ParseJsonRecord(*text, kBranchMetaJson);
  if (!meta) {
    if (IsBlankOrZeroFilled(*text)) return std::optional<BranchMeta>();
    return base::Fail(base::Wrapf(meta.error(), "decode branch meta {}", file));
  }
  if (meta->Id.empty()) meta->Id = BranchId(path);
  meta->TopicTitle = SanitizeStoredDisplayText(meta->TopicTitle);
  meta->CustomTitle = SanitizeStoredDisplayText(meta->CustomTitle);
  meta->Preview = SanitizeStoredDisplayText(meta->Preview);
  return std::optional<BranchMeta>(*std::move(meta));
}

base::Result<std::optional<BranchMeta>> LoadBranchMetaRetry(std::string_view path,
                                                            const base::Clock& clock) {
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
  for (std::chrono::milliseconds delay : kBranchMetaLoadRetryDelays) {
    if (loaded) return loaded;
    (void)base::Sleep(base::Background(), delay, clock);  // a background wait cannot fail
    loaded = LoadBranchMeta(path);
  }
  return loaded;
}

std::optional<std::string> LoadSessionModel(std::string_view path) {
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
  if (!loaded || !loaded->has_value()) return std::nullopt;
  const std::string_view model = base::TrimSpace((*loaded)->Model);
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

void PreserveBranchMetaPersistence(BranchMeta& meta, const BranchMeta& stored) {
  const std::array<std::vector<std::string>, 2> batches = {stored.DismissedTodoBatches,
                                                           meta.DismissedTodoBatches};
  meta.DismissedTodoBatches = MergeDismissedTodoBatches(batches);
  if (meta.Revision < stored.Revision) {
    meta.Revision = stored.Revision;
    meta.ContentDigest = stored.ContentDigest;
    meta.WriterId = stored.WriterId;
    CopyListingFields(meta, stored);
    return;
  }
  if (meta.Revision > stored.Revision) return;
  if (base::TrimSpace(meta.ContentDigest).empty()) meta.ContentDigest = stored.ContentDigest;
  if (base::TrimSpace(meta.WriterId).empty()) meta.WriterId = stored.WriterId;
  if ((meta.ListingRevision == 0 && stored.ListingRevision != 0) ||
      (base::TrimSpace(meta.ListingContentDigest).empty() &&
       !base::TrimSpace(stored.ListingContentDigest).empty())) {
    CopyListingFields(meta, stored);
  }
}

base::Result<void> BranchMetaWriter::SaveLocked(const base::Context& ctx, std::string_view path,
                                                bool touch_updated, BranchMeta& meta) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  const base::WallTime now = clock_.Now();
  if (meta.Id.empty()) meta.Id = BranchId(path);
  if (meta.CreatedAt == base::kZeroTime) meta.CreatedAt = now;
  if (touch_updated) {
    meta.UpdatedAt = now;
  } else if (meta.UpdatedAt == base::kZeroTime) {
    meta.UpdatedAt = TranscriptTimeOr(path, now);
  }
  if (base::Result<std::optional<BranchMeta>> stored = LoadBranchMeta(path);
      stored && stored->has_value()) {
    PreserveBranchMetaPersistence(meta, **stored);
  }
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::Result<std::string> data = EncodeBranchMeta(meta);
  if (!data) return base::Fail(std::move(data).error());
  if (base::Error err = ctx.Err()) return base::Fail(err);
  return fileutil::AtomicWriteFileStrict(ops_, BranchMetaPath(path), *data, 0600);
}

base::Result<BranchMeta> BranchMetaWriter::EnsureLocked(std::string_view path) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
  if (!loaded) return base::Fail(std::move(loaded).error());
  if (loaded->has_value()) return **std::move(loaded);
  BranchMeta meta;
  meta.Id = BranchId(path);
  meta.CreatedAt = meta.UpdatedAt = TranscriptTimeOr(path, clock_.Now());
  base::Result<void> saved = SaveLocked(base::Background(), path, false, meta);
  if (!saved) return base::Fail(std::move(saved).error());
  return meta;
}

base::Result<void> BranchMetaWriter::Update(std::string_view path, bool touch_updated,
                                            const Change& change) {
  base::Result<filelock::Lock> lock = lease::LockSessionMetaPath(path, clock_, ops_);
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<BranchMeta> meta = EnsureLocked(path);
  if (!meta) return base::Fail(std::move(meta).error());
  if (change) {
    if (base::Result<void> changed = change(*meta); !changed) return changed;
  }
  return SaveLocked(base::Background(), path, touch_updated, *meta);
}

base::Result<void> BranchMetaWriter::Replace(std::string_view path, const BranchMeta& meta,
                                             bool touch_updated) {
  return Update(path, touch_updated, [&meta](BranchMeta& current) -> base::Result<void> {
    BranchMeta given = meta;
    PreserveBranchMetaPersistence(given, current);
    current = std::move(given);
    return {};
  });
}

base::Result<void> BranchMetaWriter::Save(std::string_view path, const BranchMeta& meta) {
  return Replace(path, meta, true);
}

base::Result<void> BranchMetaWriter::SavePreserveUpdated(std::string_view path,
                                                         const BranchMeta& meta) {
  return Replace(path, meta, false);
}

base::Result<BranchMeta> BranchMetaWriter::Ensure(std::string_view path) {
  BranchMeta out;
  base::Result<void> updated = Update(path, false, [&out](BranchMeta& meta) -> base::Result<void> {
    out = meta;
    return {};
  });
  if (!updated) return base::Fail(std::move(updated).error());
  return out;
}

base::Result<void> BranchMetaWriter::RenameSession(std::string_view path,
                                                   const std::optional<std::string>& expected,
                                                   std::string_view title) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  return Update(path, false, [&](BranchMeta& meta) -> base::Result<void> {
    if (expected && *expected != meta.CustomTitle) {
      return base::Fail(base::WrapWithMessage(
          kErrSessionTitleChanged,
          fmt::format("{}: expected {}, found {}", kErrSessionTitleChanged.Message(),
                      base::Quote(*expected), base::Quote(meta.CustomTitle))));
    }
    meta.CustomTitle = std::string(base::TrimSpace(title));
    return {};
  });
}

base::Result<void> BranchMetaWriter::SetModelPreserveUpdated(std::string_view path,
                                                             std::string_view model) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  return Update(path, false, [&](BranchMeta& meta) -> base::Result<void> {
    meta.Model = std::string(base::TrimSpace(model));
    return {};
  });
}

}  // namespace quillmar::session::eventlog
