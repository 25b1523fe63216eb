#include "jobs/artifact_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/json.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "evidence/pathclass.h"
#include "fileutil/encoding/transcode.h"

namespace quillmar::jobs {
namespace {

constexpr std::string_view kRecoveryTool = "background_task_recovery";

base::Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::OsErrorFrom("write", path));
    done += static_cast<size_t>(n);
  }
  return {};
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
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(base::OsErrorFrom("mkdir", dir, ec.value()));
  if (::chmod(dir.c_str(), 0700) != 0) return base::Fail(base::OsErrorFrom("chmod", dir));
  return {};
}

base::Result<void> WriteMeta(const std::string& path, const ArtifactMeta& meta) {
  const std::string dir = base::DirName(path);
  if (auto ok = EnsurePrivateArtifactDir(dir); !ok) return ok;
  base::Result<std::string> text = EncodeArtifactMeta(meta);
  if (!text) return base::Fail(text.error());
  std::string tmp = base::JoinPath({dir, ".job-meta-XXXXXX.tmp"});
  base::UniqueFd fd(::mkostemps(tmp.data(), 4, O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("create temp", dir));
  if (base::Result<void> written = WriteAll(fd.Get(), *text, tmp); !written) {
    fd.Reset();
    ::unlink(tmp.c_str());
    return written;
  }
  if (auto closed = fd.Close(tmp); !closed) {
    ::unlink(tmp.c_str());
    return closed;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    base::Error err = base::OsErrorFrom("rename", path);
    ::unlink(tmp.c_str());
    return base::Fail(err);
  }
  return {};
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
    out.Risk = evidence::ClassifyMutationRiskWithin(receipts, static_cast<int64_t>(i),
                                                    workspace_root);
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
  if (::chmod(from.c_str(), 0600) != 0) return base::Fail(base::OsErrorFrom("chmod", from));
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // Another volume: copy, then remove the source.
  {
    base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return base::Fail(base::OsErrorFrom("open", from));
    base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.Valid()) return base::Fail(base::OsErrorFrom("open", to));
    auto fail = [&](base::Error err) {
      out.Reset();
      ::unlink(to.c_str());
      return base::Fail(std::move(err));
    };
    if (::fchmod(out.Get(), 0600) != 0) return fail(base::OsErrorFrom("chmod", to));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(in.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(base::OsErrorFrom("read", from));
      if (n == 0) break;
      if (base::Result<void> written =
              WriteAll(out.Get(), std::string_view(buf, static_cast<size_t>(n)), to);
          !written) {
        return fail(written.error());
      }
    }
    if (auto closed = out.Close(to); !closed) return fail(closed.error());
  }
  if (::unlink(from.c_str()) != 0) return base::Fail(base::OsErrorFrom("remove", from));
  return {};
}

}  // namespace quillmar::jobs
