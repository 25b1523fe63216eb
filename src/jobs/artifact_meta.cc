#include "jobs/artifact_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/crypto.h"
#include "base/json.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "evidence/pathclass.h"
#include "fileutil/encoding/transcode.h"
#include "fileutil/file_ops.h"

namespace quillmar::jobs {
namespace {

constexpr std::string_view kRecoveryTool = "background_task_recovery";

// Attempts at drawing a free temporary name.
constexpr int kTempNameAttempts = 100;

// A new ".job-meta-XXXXXX.tmp" in dir, created exclusively.
base::Result<std::pair<base::UniqueFd, std::string>> CreateMetaTemp(fileutil::FileOps& ops,
                                                                    const std::string& dir) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    std::string name = ".job-meta-";
    const std::string bytes = base::RandomBytes(6);
    for (unsigned char c : bytes) name += kChars[c % kChars.size()];
    name += ".tmp";
    std::string path = base::JoinPath({dir, name});
    base::UniqueFd fd(ops.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Valid()) return std::make_pair(std::move(fd), std::move(path));
    if (errno != EEXIST || attempt + 1 >= kTempNameAttempts) {
      return base::Fail(base::OsErrorFrom("create temp", dir));
    }
  }
}

// Reads a member of the expected JSON type; absent and null leave out alone.
template <class T, class Check>
base::Result<void> ReadMember(const nlohmann::json& obj, const char* key, Check is_type, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!is_type(*it)) return base::Failf("job metadata: {}: wrong type", key);
  out = it->template get<T>();
  return {};
}

}  // namespace

base::Result<std::string> EncodeArtifactMeta(const ArtifactMeta& m) {
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  w.BeginObject();
  w.Field("id", m.ID);
  w.Field("kind", m.Kind);
  w.FieldOmitEmpty("label", m.Label);
  w.FieldOmitEmpty("sessionId", m.SessionId);
  w.FieldOmitEmpty("ownerId", m.OwnerId);
  w.Field("status", m.Status);
  w.Field("startedAt", m.StartedAt);
  w.FieldOmitEmpty("finishedAt", m.FinishedAt);
  w.Field("artifactComplete", m.ArtifactComplete);
  w.FieldOmitEmpty("artifactError", m.ArtifactError);
  w.FieldOmitEmpty("logPath", m.LogPath);
  w.FieldOmitEmpty("mutationEvidenceVersion", m.MutationEvidenceVersion);
  if (m.MutationEvidence) {
    w.Key("mutationEvidence").BeginObject();
    w.Field("risk", m.MutationEvidence->Risk);
    w.FieldOmitEmpty("paths", m.MutationEvidence->Paths);
    w.EndObject();
  }
  w.EndObject();
  return w.Finish();
}

base::Result<ArtifactMeta> DecodeArtifactMeta(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "job metadata"));
  const nlohmann::json& obj = *parsed;
  if (!obj.is_object()) return base::Failf("job metadata: not an object");
  auto is_string = [](const nlohmann::json& v) { return v.is_string(); };
  auto is_int = [](const nlohmann::json& v) { return v.is_number_integer(); };
  auto is_bool = [](const nlohmann::json& v) { return v.is_boolean(); };
  ArtifactMeta m;
  for (const base::Result<void>& read : {
           ReadMember(obj, "id", is_string, m.ID),
           ReadMember(obj, "kind", is_string, m.Kind),
           ReadMember(obj, "label", is_string, m.Label),
           ReadMember(obj, "sessionId", is_string, m.SessionId),
           ReadMember(obj, "ownerId", is_string, m.OwnerId),
           ReadMember(obj, "status", is_string, m.Status),
           ReadMember(obj, "startedAt", is_int, m.StartedAt),
           ReadMember(obj, "finishedAt", is_int, m.FinishedAt),
           ReadMember(obj, "artifactComplete", is_bool, m.ArtifactComplete),
           ReadMember(obj, "artifactError", is_string, m.ArtifactError),
           ReadMember(obj, "logPath", is_string, m.LogPath),
           ReadMember(obj, "mutationEvidenceVersion", is_int, m.MutationEvidenceVersion),
       }) {
    if (!read) return base::Fail(read.error());
  }
  auto ev = obj.find("mutationEvidence");
  if (ev != obj.end() && !ev->is_null()) {
    if (!ev->is_object()) return base::Failf("job metadata: mutationEvidence: wrong type");
    MutationEvidence evidence;
    if (base::Result<void> read = ReadMember(*ev, "risk", is_string, evidence.Risk); !read) {
      return base::Fail(read.error());
    }
    auto paths = ev->find("paths");
    if (paths != ev->end() && !paths->is_null()) {
      if (!paths->is_array()) return base::Failf("job metadata: paths: wrong type");
      for (const nlohmann::json& p : *paths) {
        if (!p.is_string()) return base::Failf("job metadata: paths: wrong type");
        evidence.Paths.push_back(p.get<std::string>());
      }
    }
    m.MutationEvidence = std::move(evidence);
  }
  return m;
}

base::Result<void> EnsurePrivateArtifactDir(const std::string& dir) {
  if (auto made = fileutil::MkdirAll(fileutil::DefaultFileOps(), dir, 0700, /*durable=*/true);
      !made) {
    return made;
  }
  if (::chmod(dir.c_str(), 0700) != 0) return base::Fail(base::OsErrorFrom("chmod", dir));
  return {};
}

base::Result<void> WriteMeta(const std::string& path, const ArtifactMeta& meta) {
  fileutil::FileOps& ops = fileutil::DefaultFileOps();
  const std::string dir = base::DirName(path);
  if (auto ok = EnsurePrivateArtifactDir(dir); !ok) return ok;
  base::Result<std::string> text = EncodeArtifactMeta(meta);
  if (!text) return base::Fail(text.error());
  auto created = CreateMetaTemp(ops, dir);
  if (!created) return base::Fail(created.error());
  auto& [fd, tmp] = *created;
  // A record renamed into place before its data is on disk can come back
  // empty after a power cut, and an empty record fails every listing.
  auto fail = [&](base::Error err) {
    fd.Reset();
    (void)ops.Unlink(tmp);  // best effort: the name is never read
    return base::Fail(std::move(err));
  };
  if (auto written = fileutil::WriteFully(ops, fd.Get(), *text, tmp); !written) {
    return fail(written.error());
  }
  if (ops.Fsync(fd.Get()) != 0) return fail(base::OsErrorFrom("fsync", tmp));
  if (auto closed = fd.Close(tmp); !closed) return fail(closed.error());
  if (ops.Rename(tmp, path) != 0) return fail(base::OsErrorFrom("rename", path));
  return fileutil::SyncDir(ops, dir);
}

base::Result<ArtifactMeta> ReadMeta(const std::string& path) {
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(path);
  if (!text) return base::Fail(text.error());
  return DecodeArtifactMeta(*text);
}

std::optional<MutationEvidence> MutationEvidenceForArtifact(
    const std::vector<evidence::Receipt>& receipts, std::string_view workspace_root) {
  for (size_t i = 0; i < receipts.size(); ++i) {
    if (!receipts[i].Success || !receipts[i].Mutation) continue;
    MutationEvidence out;
    out.Risk =
        evidence::ClassifyMutationRiskWithin(receipts, static_cast<int64_t>(i), workspace_root);
    evidence::ChildEvidenceSummary summary{receipts, std::string(workspace_root)};
    out.Paths = summary.MutationPaths();
    return out;
  }
  return std::nullopt;
}

evidence::ChildEvidenceSummary MutationEvidenceFromArtifact(const ArtifactMeta& meta) {
  evidence::ChildEvidenceSummary out;
  if (meta.Kind != "task") return out;
  if (meta.MutationEvidenceVersion == 1 && !meta.MutationEvidence) return out;
  evidence::Receipt receipt;
  receipt.ToolName = std::string(kRecoveryTool);
  receipt.Success = true;
  receipt.Write = true;
  receipt.Mutation = true;
  // Paths are trusted only where the stored risk was low or medium; any
  // other record stands for an opaque change.
  if (meta.MutationEvidenceVersion == 1 &&
      (meta.MutationEvidence->Risk == "low" || meta.MutationEvidence->Risk == "medium")) {
    receipt.Paths = meta.MutationEvidence->Paths;
  }
  out.Receipts.push_back(std::move(receipt));
  return out;
}

base::Result<void> MoveArtifactFile(const std::string& from, const std::string& to) {
  fileutil::FileOps& ops = fileutil::DefaultFileOps();
  if (::chmod(from.c_str(), 0600) != 0) return base::Fail(base::OsErrorFrom("chmod", from));
  if (ops.Rename(from, to) == 0) return {};
  // Another volume: copy, then remove the source.
  {
    base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return base::Fail(base::OsErrorFrom("open", from));
    base::UniqueFd out(ops.Open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.Valid()) return base::Fail(base::OsErrorFrom("open", to));
    auto fail = [&](base::Error err) {
      out.Reset();
      (void)ops.Unlink(to);  // best effort: a partial copy is worse than none
      return base::Fail(std::move(err));
    };
    if (ops.Fchmod(out.Get(), 0600) != 0) return fail(base::OsErrorFrom("chmod", to));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(in.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(base::OsErrorFrom("read", from));
      if (n == 0) break;
      if (base::Result<void> written = fileutil::WriteFully(
              ops, out.Get(), std::string_view(buf, static_cast<size_t>(n)), to);
          !written) {
        return fail(written.error());
      }
    }
    if (ops.Fsync(out.Get()) != 0) return fail(base::OsErrorFrom("fsync", to));
    if (auto closed = out.Close(to); !closed) return fail(closed.error());
  }
  if (ops.Unlink(from) != 0) return base::Fail(base::OsErrorFrom("remove", from));
  return {};
}

}  // namespace quillmar::jobs
