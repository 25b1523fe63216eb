// The sub-agent runs of a session, as far as removing a session needs them:
// the "subagents" folder beside the transcripts holds, per run,
// "<ref>.jsonl", its sidecars and a "<ref>.meta.json" record whose
// "parentSession" names the session that started it. Removing a session
// removes its runs with it, and only its runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

struct SubagentArtifact {
  std::string Ref;          // "sa_" and ASCII letters, digits, "-" and "_"
  std::string SessionPath;  // <folder>/subagents/<ref>.jsonl
  std::string MetaPath;     // <folder>/subagents/<ref>.meta.json
  std::string ParentSession;
};

// Whether ref can name a run: "sa_" followed by ASCII letters, digits, "-"
// and "_" only.
bool IsSubagentRef(std::string_view ref);

// The runs in session_folder's "subagents" folder whose trimmed
// "parentSession" is the trimmed parent_id, in folder order. A blank folder
// or id, or no "subagents" folder, gives none; a record that cannot be read
// ends the call with that error, one that does not decode is skipped.
[[nodiscard]] base::Result<std::vector<SubagentArtifact>> ListSubagentsByParent(
    std::string_view session_folder, std::string_view parent_id);

// Deletes each run of ListSubagentsByParent: its transcript, its record and
// the transcript's sidecars. Missing files are fine; the first other failure
// stops and is returned.
[[nodiscard]] base::Result<void> DeleteSubagentsByParent(
    std::string_view session_folder, std::string_view parent_id,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::recovery
