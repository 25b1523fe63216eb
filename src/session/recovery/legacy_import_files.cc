// File steps of the legacy import: see legacy_import_files.h.
#include "session/recovery/legacy_import_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "fileutil/atomic_write.h"
#include "fileutil/encoding/transcode.h"
#include "session/eventlog/branch_meta.h"
#include "session/recovery/subagent_runs.h"

namespace quillmar::session::recovery {
namespace {

base::Result<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::OsErrorFrom("open", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::OsErrorFrom("read", path, EIO));
  return text;
}

std::string FileName(std::string_view path) { return std::filesystem::path(path).filename(); }

}  // namespace

LegacyMeta ReadLegacyMeta(const std::string& path) {
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(path);
  if (!text) return {};
  base::Result<nlohmann::json> record = base::ParseJson(*text);
  LegacyMeta meta;
  if (!record || !record->is_object()) return meta;
  if (auto it = record->find("workspace"); it != record->end() && it->is_string()) {
    meta.Workspace = std::string(base::TrimSpace(it->get<std::string>()));
  }
  if (auto it = record->find("summary"); it != record->end() && it->is_string()) {
    meta.Summary = std::string(base::TrimSpace(it->get<std::string>()));
  }
  return meta;
}

bool IsImportableFileName(std::string_view name) {
  if (name.empty() || name.front() == '.' || !base::IsValidUtf8(name)) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool DirExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameDirPath(std::string_view a, std::string_view b) {
  if (base::CleanPath(a) == base::CleanPath(b)) return true;
  base::Result<std::string> abs_a = base::AbsPath(a);
  base::Result<std::string> abs_b = base::AbsPath(b);
  return abs_a && abs_b && *abs_a == *abs_b;
}

void RecordImportedTitle(const std::string& dest, std::string_view id, std::string_view title,
                         fileutil::FileOps& ops) {
  if (title.empty()) return;
  const std::string file = base::JoinPath({dest, kImportedTitlesFile});
  nlohmann::json titles = nlohmann::json::object();
  if (base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(file); text) {
    if (base::Result<nlohmann::json> parsed = base::ParseJson(*text);
        parsed && parsed->is_object()) {
      titles = std::move(parsed).value();
    }
  }
  const std::string key = std::string(id) + ".jsonl";
  if (auto it = titles.find(key);
      it != titles.end() && it->is_string() && !it->get<std::string>().empty()) {
    return;
  }
  titles[key] = std::string(title);
  base::Result<std::string> encoded = base::EncodeJson(titles, {.Indent = "  "});
  if (!encoded) return;
  // Titles come from conversations, so they are kept private like them.
  (void)fileutil::AtomicWriteFile(ops, file, *encoded, 0600);
}

bool ImportMarkerExists(const std::string& dest, std::string_view marker) {
  if (base::TrimSpace(dest).empty() || base::TrimSpace(marker).empty()) return false;
  struct stat st {};
  return ::lstat(base::JoinPath({dest, marker}).c_str(), &st) == 0;
}

void WriteImportMarkers(const std::string& dest, std::string_view import_marker,
                        std::string_view transcript_marker, fileutil::FileOps& ops) {
  if (!fileutil::MkdirAll(ops, dest, 0700, true)) return;
  const std::string_view import_name = import_marker.empty() ? ".legacy-imported" : import_marker;
  const std::string_view transcript_name =
      transcript_marker.empty() ? ".legacy-imported.v3-jsonl" : transcript_marker;
  std::vector<std::string_view> written;
  for (std::string_view name :
       {import_name, std::string_view(".legacy-imported"),
        std::string_view(".legacy-imported.v0-events-home"),
        std::string_view(".legacy-imported.v0-events-config"), transcript_name}) {
    if (std::find(written.begin(), written.end(), name) != written.end()) continue;
    written.push_back(name);
    const std::string path = base::JoinPath({dest, name});
    base::UniqueFd fd(ops.Open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Valid()) (void)ops.Fsync(fd.Get());
  }
  (void)fileutil::SyncDir(ops, dest);
}

void CopyBranchMetaSidecar(const std::string& source, const std::string& target,
                           fileutil::FileOps& ops) {
  base::Result<std::string> bytes = ReadBytes(eventlog::BranchMetaPath(source));
  if (!bytes) return;
  (void)fileutil::AtomicWriteFileStrict(ops, eventlog::BranchMetaPath(target), *bytes, 0600);
}

base::Result<void> CopyFileIfExists(const std::string& source, const std::string& target,
                                    fileutil::FileOps& ops) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return base::Fail(base::OsErrorFrom("stat", source));
  }
  // A link could point anywhere; only plain files are carried over.
  if (!S_ISREG(st.st_mode)) return {};
  base::Result<std::string> bytes = ReadBytes(source);
  if (!bytes) return base::Fail(std::move(bytes).error());
  base::Result<void> created = fileutil::AtomicCreateFile(ops, target, *bytes, 0600);
  if (!created) {
    if (base::Is(created.error(), base::kErrExist)) return {};
    return created;
  }
  SetFileTimes(target, st.st_mtim);
  return {};
}

base::Result<void> CopySubagentArtifacts(const std::string& source_dir, const std::string& dest_dir,
                                         std::string_view id, fileutil::FileOps& ops) {
  if (SameDirPath(source_dir, dest_dir)) return {};
  base::Result<std::vector<SubagentArtifact>> runs = ListSubagentsByParent(source_dir, id);
  if (!runs) return base::Fail(std::move(runs).error());
  std::vector<base::Error> errs;
  const std::string target_dir = base::JoinPath({dest_dir, "subagents"});
  for (const SubagentArtifact& run : *runs) {
    if (!IsSubagentRef(run.Ref)) continue;
    for (const std::string& file : {run.SessionPath, run.MetaPath}) {
      const std::string target = base::JoinPath({target_dir, FileName(file)});
      if (base::Result<void> copied = CopyFileIfExists(file, target, ops); !copied) {
        errs.push_back(std::move(copied).error());
      }
    }
  }
  if (errs.empty()) return {};
  return base::Fail(base::Join(std::move(errs)));
}

void SetFileTimes(const std::string& path, const struct timespec& time) {
  const struct timespec times[2] = {time, time};
  (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace quillmar::session::recovery
