#include <sys/prctl.h>

#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/quillmar/entry.h"
#include "proc/tree_root.h"
#include "sandbox/confinement.h"

int main(int argc, char** argv) {
  // Confined commands re-enter this program with a marker argument; that
  // entry must run before anything else starts a thread or opens a file.
  if (std::optional<int> code = quillmar::sandbox::RunConfinedEntryIfRequested(argc, argv)) {
    return *code;
  }
  // Unconfined shell commands re-enter it the same way as their tree's root.
  if (std::optional<int> code = quillmar::proc::RunTreeRootEntryIfRequested(argc, argv)) {
    return *code;
  }
  // Not dumpable: no other process of this user (a command the agent runs
  // among them) may read this one's memory or environment through /proc,
  // where API keys live.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return quillmar::cmd::quillmar::Run(args, std::cout, std::cerr);
}
