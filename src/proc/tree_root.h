// Holding an unconfined command's whole process tree together. The command
// runs as the only child of a small first process (this program executed
// again with a marker argument) that is a child subreaper: a descendant
// orphaned in any way (a double fork, setsid, one that dropped the tree
// marker) is re-parented to it instead of to init, so it stays a descendant
// of the command's root and the tree kill finds it by parent links. When
// the command ends, the first process kills whatever is left of the tree
// (or, asked to keep it, lets it go) and then ends the way the command
// ended. Confined commands do not need it: their process namespace holds
// them.
#pragma once

#include <optional>
#include <string_view>

namespace quillmar::proc {

// What happens to processes the command leaves running when it ends.
enum class Leftovers {
  kKill,  // killed, so that nothing outlives the command
  kKeep,  // left running (deliberate daemons); a kill of the tree still ends them
};

// The program's main() calls this first, before it starts a thread. When
// argv asks for the tree root it runs the command under it and returns the
// process's exit code (126: could not start it, 127: could not execute it);
// otherwise it notes that the tree root can be used and returns nullopt.
std::optional<int> RunTreeRootEntryIfRequested(int argc, char** argv);

// Whether commands can be started under a tree root: main() called the
// entry above. Without it a command runs as the root of its tree itself.
bool TreeRootAvailable();

namespace detail {
inline constexpr std::string_view kTreeRootMarker = "__quillmar-tree-root";
}  // namespace detail

}  // namespace quillmar::proc
