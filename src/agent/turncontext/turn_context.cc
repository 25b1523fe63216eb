#include "agent/turncontext/turn_context.h"

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quillmar::agent::turncontext {
namespace {

const base::ContextKey<TurnContextBundle> kBundleKey;
const base::ContextKey<TurnContextRole> kRoleKey;

int64_t Characters(std::string_view text) {
  int64_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) i += base::DecodeRune(text.substr(i)).Size;
  return count;
}

SectionStat DefaultStat(std::string_view section) {
  if (section.empty()) return {};
  return SectionStat{.Digest = base::Sha256Hex(section), .Chars = Characters(section)};
}

SessionContextStats Stats(const SessionContextCodec& codec, const SessionContextSections& s) {
  if (codec.SectionDiagnostics) return codec.SectionDiagnostics(s);
  return SessionContextStats{.Environment = DefaultStat(s.Environment),
                             .Workspace = DefaultStat(s.Workspace),
                             .BackgroundMemory = DefaultStat(s.BackgroundMemory),
                             .SkillsCatalog = DefaultStat(s.SkillsCatalog)};
}

std::optional<SessionContextSnapshot> Parse(const SessionContextCodec& codec,
                                            std::string_view content) {
  if (!codec.Parse || content.empty()) return std::nullopt;
  return codec.Parse(content);
}

event::SessionContextSectionDiagnostics EventStat(const SectionStat& stat) {
  return {.Digest = stat.Digest, .Chars = stat.Chars};
}

// The first 8 bytes of the SHA-256 of value's JSON form, as 16 hex digits.
std::string ShortHash(const nlohmann::json& value) {
  auto text = base::EncodeJson(value);
  if (!text) return {};
  base::Sha256Digest digest = base::Sha256(*text);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

}  // namespace

std::string_view RoleName(TurnContextRole role) {
  return role == TurnContextRole::kPlanner ? "planner" : "executor";
}

base::Context WithTurnContextBundle(const base::Context& ctx, TurnContextBundle bundle) {
  if (bundle.Executor.Content.empty() && bundle.Planner.Content.empty()) return ctx;
  return base::WithValue(ctx, kBundleKey, std::move(bundle));
}

base::Context WithTurnContextRole(const base::Context& ctx, TurnContextRole role) {
  return base::WithValue(ctx, kRoleKey, role);
}

TurnContextRead TurnContextFromContext(const base::Context& ctx, const SessionContextCodec& codec) {
  TurnContextRead read;
  const TurnContextBundle* bundle = ctx.Value(kBundleKey);
  if (bundle == nullptr) return read;
  const TurnContextRole* role = ctx.Value(kRoleKey);
  if (role != nullptr && *role == TurnContextRole::kPlanner) read.Role = TurnContextRole::kPlanner;
  const SessionContextSnapshot& chosen =
      read.Role == TurnContextRole::kPlanner ? bundle->Planner : bundle->Executor;
  std::optional<SessionContextSnapshot> parsed = Parse(codec, chosen.Content);
  // A bundle whose content does not carry its own digest is not used: the
  // block the model would see could not be told from another.
  if (!parsed || parsed->Digest != chosen.Digest) return read;
  read.Snapshot = std::move(*parsed);
  read.BootstrapOnly = bundle->BootstrapOnly;
  return read;
}

bool IsSessionContextMessage(const transcript::Message& message, const SessionContextCodec& codec) {
  return message.Role == transcript::kRoleUser && message.Origin == transcript::kOriginHost &&
         Parse(codec, message.Content).has_value();
}

std::optional<SessionContextSnapshot> LatestTurnContextSnapshot(
    const std::vector<transcript::Message>& messages, const SessionContextCodec& codec) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->Role != transcript::kRoleUser || it->Origin != transcript::kOriginHost) continue;
    if (auto parsed = Parse(codec, it->Content)) return parsed;
  }
  return std::nullopt;
}

std::optional<event::SessionContextDiagnostics> EventSessionContextDiagnostics(
    const TurnContextDiagnostics& d) {
  if (d.Snapshot.Content.empty()) return std::nullopt;
  return event::SessionContextDiagnostics{.Version = d.Snapshot.Version,
                                          .Digest = d.Snapshot.Digest,
                                          .TargetRole = d.Target,
                                          .Reasons = d.Reasons,
                                          .Environment = EventStat(d.Stats.Environment),
                                          .Workspace = EventStat(d.Stats.Workspace),
                                          .BackgroundMemory = EventStat(d.Stats.BackgroundMemory),
                                          .SkillsCatalog = EventStat(d.Stats.SkillsCatalog)};
}

std::optional<SessionContextShape> CaptureTurnContextShape(
    std::string_view stable_prefix_hash, const std::vector<transcript::Message>& visible,
    const SessionContextCodec& codec) {
  std::optional<SessionContextSnapshot> latest = LatestTurnContextSnapshot(visible, codec);
  if (!latest) return std::nullopt;
  nlohmann::json value = nlohmann::json::object();
  value["stable"] = std::string(stable_prefix_hash);
  value["session_context"] = latest->Digest;
  return SessionContextShape{.SessionContextDigest = latest->Digest,
                             .PrefixHash = ShortHash(value)};
}

TurnContext::TurnContext(Host host) : host_(std::move(host)) {}

TurnContext::Prepared TurnContext::PrepareTurnContext(const base::Context& ctx) {
  std::shared_ptr<session::Session> session = host_.Session ? host_.Session() : nullptr;
  if (session == nullptr) return {};
  TurnContextRead read = TurnContextFromContext(ctx, host_.Codec);
  if (read.Snapshot.Content.empty()) return {};

  std::vector<transcript::Message> visible =
      host_.ModelVisibleMessages ? host_.ModelVisibleMessages() : session->Snapshot();
  std::optional<SessionContextSnapshot> seen = LatestTurnContextSnapshot(visible, host_.Codec);

  TurnContextDiagnostics diagnostics{.Snapshot = read.Snapshot,
                                     .Stats = Stats(host_.Codec, read.Snapshot.Sections),
                                     .Target = std::string(RoleName(read.Role))};
  bool due = false;
  if (!seen) {
    due = true;
    bool conversation = false;
    for (const transcript::Message& message : visible) {
      if (message.Role != transcript::kRoleSystem && !message.LocalOnly) conversation = true;
    }
    diagnostics.Reasons = {
        std::string(read.BootstrapOnly || conversation ? kReasonLegacyResume : kReasonFirstSeen)};
  } else if (!read.BootstrapOnly && seen->Digest != read.Snapshot.Digest) {
    due = true;
    const SessionContextSections& before = seen->Sections;
    const SessionContextSections& now = read.Snapshot.Sections;
    if (before.Environment != now.Environment || before.Workspace != now.Workspace) {
      diagnostics.Reasons.emplace_back(kReasonRuntimeChanged);
    }
    if (before.BackgroundMemory != now.BackgroundMemory) {
      diagnostics.Reasons.emplace_back(kReasonMemoryChanged);
    }
    if (before.SkillsCatalog != now.SkillsCatalog) {
      diagnostics.Reasons.emplace_back(kReasonSkillsChanged);
    }
    if (diagnostics.Reasons.empty()) diagnostics.Reasons.emplace_back(kReasonSnapshotChanged);
  }
  {
    base::MutexLock lock(mu_);
    diagnostics_ = diagnostics;
  }
  if (!due) return {};
  return Prepared{.Message = transcript::Message{.Role = std::string(transcript::kRoleUser),
                                                 .Origin = std::string(transcript::kOriginHost),
                                                 .Content = read.Snapshot.Content},
                  .Due = true};
}

bool TurnContext::AppendTurnContextAndMessages(const base::Context& ctx,
                                               const std::vector<transcript::Message>& messages) {
  std::shared_ptr<session::Session> session = host_.Session ? host_.Session() : nullptr;
  if (session == nullptr) return false;
  Prepared prepared = PrepareTurnContext(ctx);
  if (!prepared.Due && messages.empty()) return false;
  std::vector<transcript::Message> batch;
  batch.reserve(messages.size() + 1);
  if (prepared.Due) batch.push_back(std::move(prepared.Message));
  batch.insert(batch.end(), messages.begin(), messages.end());
  session->AddBatch(batch);
  return prepared.Due;
}

bool TurnContext::AppendTurnContextAndUser(const base::Context& ctx,
                                           const transcript::Message& user) {
  return AppendTurnContextAndMessages(ctx, {user});
}

bool TurnContext::AppendTurnContext(const base::Context& ctx) {
  return AppendTurnContextAndMessages(ctx, {});
}

TurnContextDiagnostics TurnContext::Diagnostics() const {
  base::MutexLock lock(mu_);
  return diagnostics_;
}

void TurnContext::AttachSessionContextDiagnostics(event::CacheDiagnostics& diagnostics) const {
  base::MutexLock lock(mu_);
  if (auto record = EventSessionContextDiagnostics(diagnostics_)) {
    diagnostics.SessionContext = std::move(*record);
  }
}

}  // namespace quillmar::agent::turncontext
