#include "session/recovery/subagent_runs.h"

#include <dirent.h>

#include <cerrno>
#include <utility>

#include "base/json_fields.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/encoding/transcode.h"
#include "store/sidecar_names.h"

namespace quillmar::session::recovery {

namespace {

constexpr std::string_view kRecordSuffix = ".meta.json";

struct SubagentRecord {
  std::string ParentSession;
};
constexpr auto kSubagentRecordJson = base::JsonFields<SubagentRecord>(
    "subagent record", base::JsonMember("parentSession", &SubagentRecord::ParentSession));

bool IsRefChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

base::Result<void> RemoveFile(fileutil::FileOps& ops, const std::string& path) {
  if (ops.Unlink(path) != 0 && errno != ENOENT)
    return base::Fail(base::OsErrorFrom("remove", path));
  return {};
}

}  // namespace

bool IsSubagentRef(std::string_view ref) {
  if (!ref.starts_with("sa_")) return false;
  for (char c : ref) {
    if (!IsRefChar(c)) return false;
  }
  return true;
}

base::Result<std::vector<SubagentArtifact>> ListSubagentsByParent(std::string_view session_folder,
                                                                  std::string_view parent_id) {
  std::vector<SubagentArtifact> runs;
  const std::string parent(base::TrimSpace(parent_id));
  if (base::TrimSpace(session_folder).empty() || parent.empty()) return runs;
  const std::string folder = base::JoinPath({session_folder, "subagents"});
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT) return runs;
    return base::Fail(base::OsErrorFrom("open", folder));
  }
  std::vector<std::string> refs;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(kRecordSuffix)) continue;
    const std::string_view ref = name.substr(0, name.size() - kRecordSuffix.size());
    if (IsSubagentRef(ref)) refs.emplace_back(ref);
  }
  ::closedir(stream);
  for (std::string& ref : refs) {
    const std::string meta_path = base::JoinPath({folder, ref + std::string(kRecordSuffix)});
    base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(meta_path);
    if (!text) return base::Fail(std::move(text).error());
    base::Result<SubagentRecord> record = base::ParseJsonRecord(*text, kSubagentRecordJson);
    if (!record || base::TrimSpace(record->ParentSession) != parent) continue;
    runs.push_back(SubagentArtifact{.Ref = ref,
                                    .SessionPath = base::JoinPath({folder, ref + ".jsonl"}),
                                    .MetaPath = meta_path,
                                    .ParentSession = std::move(record->ParentSession)});
  }
  return runs;
}

base::Result<void> DeleteSubagentsByParent(std::string_view session_folder,
                                           std::string_view parent_id, fileutil::FileOps& ops) {
  base::Result<std::vector<SubagentArtifact>> runs =
      ListSubagentsByParent(session_folder, parent_id);
  if (!runs) return base::Fail(std::move(runs).error());
  for (const SubagentArtifact& run : *runs) {
    std::vector<std::string> files = {run.SessionPath, run.MetaPath};
    for (std::string& sidecar : store::SessionSidecarFiles(run.SessionPath)) {
      files.push_back(std::move(sidecar));
    }
    for (const std::string& file : files) {
      if (base::Result<void> removed = RemoveFile(ops, file); !removed) return removed;
    }
  }
  return {};
}

}  // namespace quillmar::session::recovery
