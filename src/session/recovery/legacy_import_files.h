// The small file steps of the legacy session import: the earlier metadata
// file, imported titles, completion markers, and copies of branch metadata
// and sub-agent runs. None of them ever replaces a file a session already
// has, and each writes through the FileOps seam.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

// The titles of imported sessions, by transcript file name.
inline constexpr std::string_view kImportedTitlesFile = ".titles.json";

// What an earlier "<id>.meta.json" says; both empty when it cannot be read.
struct LegacyMeta {
  std::string Workspace;
  std::string Summary;
};
LegacyMeta ReadLegacyMeta(const std::string& path);

// A file name an import may read from a source folder and write into a
// destination: not blank, no separator, no control character, valid UTF-8,
// not hidden (so never "." or ".."). Other names are left where they are.
bool IsImportableFileName(std::string_view name);

bool DirExists(const std::string& path);
// Equal after cleaning, else after making both absolute.
bool SameDirPath(std::string_view a, std::string_view b);

// Records title for "<id>.jsonl" in dest's titles file unless it has one;
// every failure is ignored.
void RecordImportedTitle(const std::string& dest, std::string_view id, std::string_view title,
                         fileutil::FileOps& ops);

// Whether dest holds the marker (a blank name or folder never does).
bool ImportMarkerExists(const std::string& dest, std::string_view marker);
// Writes each marker as an empty file once; failures are ignored.
void WriteImportMarkers(const std::string& dest, std::string_view import_marker,
                        std::string_view transcript_marker, fileutil::FileOps& ops);

// Copies source's branch metadata beside target; failures are ignored.
void CopyBranchMetaSidecar(const std::string& source, const std::string& target,
                           fileutil::FileOps& ops);
// Copies the sub-agent runs of id from source_dir's "subagents" folder into
// dest_dir's; the failures are joined.
[[nodiscard]] base::Result<void> CopySubagentArtifacts(const std::string& source_dir,
                                                       const std::string& dest_dir,
                                                       std::string_view id, fileutil::FileOps& ops);
// Copies source to a target that does not exist yet, keeping the source's
// modification time; a missing source or an existing target is nothing.
[[nodiscard]] base::Result<void> CopyFileIfExists(const std::string& source,
                                                  const std::string& target,
                                                  fileutil::FileOps& ops);

// Sets path's access and modification times to time; failures are ignored.
void SetFileTimes(const std::string& path, const struct timespec& time);

}  // namespace quillmar::session::recovery
