// The metadata file of one background job ("<id>.json" beside its
// "<id>.log"): identity, status, times, artifact health and, for sub-agent
// tasks, a summary of the workspace changes the task made, from which a
// later process rebuilds the task's evidence. The job files are written
// through fileutil::DefaultFileOps(), which tests swap to fail or cut them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "evidence/ledger.h"

namespace quillmar::jobs {

struct MutationEvidence {
  std::string Risk;  // "low", "medium" or "high"
  std::vector<std::string> Paths;

  bool operator==(const MutationEvidence&) const = default;
};

struct ArtifactMeta {
  std::string ID;
  std::string Kind;
  std::string Label;
  std::string SessionId;
  std::string OwnerId;
  std::string Status;
  int64_t StartedAt = 0;
  int64_t FinishedAt = 0;
  bool ArtifactComplete = false;
  std::string ArtifactError;
  std::string LogPath;  // the log's file name alone
  int64_t MutationEvidenceVersion = 0;
  std::optional<jobs::MutationEvidence> MutationEvidence;

  bool operator==(const ArtifactMeta&) const = default;
};

// Two-space indented JSON, keys in record order, no final line break.
[[nodiscard]] base::Result<std::string> EncodeArtifactMeta(const ArtifactMeta& meta);
// Keys the record lacks are ignored; a member of the wrong type fails.
[[nodiscard]] base::Result<ArtifactMeta> DecodeArtifactMeta(std::string_view json);

// Writes the file through a temporary ".job-meta-*.tmp" in the same folder,
// flushed and renamed over the target, and flushes the folder: once it
// returns, the record (and any file renamed into that folder before it)
// survives a power cut.
[[nodiscard]] base::Result<void> WriteMeta(const std::string& path, const ArtifactMeta& meta);
// Reads the file in whatever encoding it was saved (UTF-8, UTF-16, GB18030).
[[nodiscard]] base::Result<ArtifactMeta> ReadMeta(const std::string& path);

// The summary of a task's first successful mutating receipt on: its risk
// and changed paths; none without such a receipt.
std::optional<MutationEvidence> MutationEvidenceForArtifact(
    const std::vector<evidence::Receipt>& receipts, std::string_view workspace_root);
// The evidence a recovered record stands for: one "background_task_recovery"
// receipt for a task that changed the workspace, with its paths only when
// the stored risk was low or medium.
evidence::ChildEvidenceSummary MutationEvidenceFromArtifact(const ArtifactMeta& meta);

// Creates dir with its missing parents (each flushed into its parent) and
// sets it to mode 0700.
[[nodiscard]] base::Result<void> EnsurePrivateArtifactDir(const std::string& dir);
// Moves a file (rename, or copy and remove across volumes), mode 0600.
[[nodiscard]] base::Result<void> MoveArtifactFile(const std::string& from, const std::string& to);

}  // namespace quillmar::jobs
