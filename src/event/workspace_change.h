// Changes to the workspace that a run saw (kind "workspace_changed"): one
// revision counter per aspect and the paths that changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event/vocabulary.h"

namespace quillmar::event {

// One revision counter per aspect of the workspace.
struct WorkspaceRevision {
  uint64_t Content = 0;
  uint64_t Tree = 0;
  uint64_t WorkingTree = 0;
  uint64_t GitMeta = 0;
  uint64_t Session = 0;

  bool operator==(const WorkspaceRevision&) const = default;
};

struct WorkspacePathChange {
  std::string Path;
  std::string OldPath;  // renames
  std::string Op;

  bool operator==(const WorkspacePathChange&) const = default;
};

// Kind "workspace_changed".
struct WorkspaceChangedPayload {
  WorkspaceRevision Revisions;
  std::vector<WorkspacePathChange> Changes;
  bool AllPaths = false;  // any path may have changed
  std::string Source;     // what noticed the change
  WorkspaceWatchState WatchState;

  bool operator==(const WorkspaceChangedPayload&) const = default;
};

}  // namespace quillmar::event
