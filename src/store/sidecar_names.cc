#include "store/sidecar_names.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::store {

namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";
constexpr size_t kMaxSlugName = 180;
// "-" and 16 hex digits.
constexpr size_t kHashSuffixLength = 17;

std::string_view Base(std::string_view transcript) {
  std::string_view trimmed = base::TrimSpace(transcript);
  if (trimmed.ends_with(kTranscriptSuffix)) trimmed.remove_suffix(kTranscriptSuffix.size());
  return trimmed;
}

std::string WithSuffix(std::string_view transcript, std::string_view suffix) {
  std::string_view trimmed = base::TrimSpace(transcript);
  if (trimmed.empty()) return "";
  return std::string(Base(trimmed)) + std::string(suffix);
}

uint64_t Fnv1a64(std::string_view data) {
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string HashHex(std::string_view data) { return fmt::format("{:016x}", Fnv1a64(data)); }

// Cuts name to fit limit bytes, keeping whole UTF-8 characters and making
// the cut unique again with the hash of the whole name.
std::string BoundRemoteComponent(std::string_view name, long limit) {
  if (limit <= 0 || name.size() <= static_cast<size_t>(limit)) return std::string(name);
  long cut = limit - static_cast<long>(kHashSuffixLength);
  while (cut > 0 && !base::IsValidUtf8(name.substr(0, static_cast<size_t>(cut)))) --cut;
  if (cut < 0) cut = 0;
  return std::string(name.substr(0, static_cast<size_t>(cut))) + "-" + HashHex(name);
}

}  // namespace

std::string SessionRecoveryState(std::string_view t) { return WithSuffix(t, ".recovery.json"); }
std::string SessionContext(std::string_view t) { return WithSuffix(t, ".context.json"); }
std::string SessionPinnedContext(std::string_view t) {
  return WithSuffix(t, ".pinned-context.json");
}
std::string SessionJobsDir(std::string_view t) { return WithSuffix(t, ".jobs"); }
std::string SessionInboxDir(std::string_view t) { return WithSuffix(t, ".inbox"); }
std::string SessionCleanupPending(std::string_view t) {
  return WithSuffix(t, ".cleanup-pending.json");
}
std::string SessionEventLog(std::string_view t) { return WithSuffix(t, ".events.jsonl"); }
std::string SessionCheckpointDir(std::string_view t) { return WithSuffix(t, ".ckpt"); }

std::vector<std::string> SessionSidecarFiles(std::string_view transcript) {
  std::string_view trimmed = base::TrimSpace(transcript);
  if (trimmed.empty()) return {};
  std::string base(Base(trimmed));
  return {
      std::string(trimmed) + ".meta", base + ".goal-state.json",    base + ".events.jsonl",
      base + ".events.jsonl.damaged", base + ".turns.jsonl",        base + ".turns.jsonl.damaged",
      base + ".event-index.json",     base + ".display-index.json", base + ".conflicts.jsonl",
      SessionRecoveryState(trimmed),  SessionContext(trimmed),      SessionPinnedContext(trimmed),
  };
}

bool IsSessionTranscriptName(std::string_view name) {
  name = base::TrimSpace(name);
  if (!name.ends_with(kTranscriptSuffix)) return false;
  constexpr std::array<std::string_view, 4> kOtherLogs = {".events.jsonl", ".turns.jsonl",
                                                          ".conflicts.jsonl", ".guardian.jsonl"};
  for (std::string_view other : kOtherLogs) {
    if (name.ends_with(other)) return false;
  }
  return true;
}

std::string RemoteWorkspaceSlug(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string hash = HashHex(path);
  std::string name(path);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
  }
  size_t first = name.find_first_not_of('-');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('-') - first + 1);
  }
  if (name.empty()) name = "root";
  return BoundRemoteComponent(name, kMaxSlugName) + "-" + hash;
}

}  // namespace quillmar::store
