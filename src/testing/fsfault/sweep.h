// Sweeps that check a durable writer against every failure and power cut
// its file operations can meet.
//
// A writer adopts the harness by doing all of its file operations through a
// fileutil::FileOps (fileutil/file_ops.h) that a test can hand it: a
// constructor or function parameter defaulting to fileutil::DefaultFileOps(),
// or, where a writer is built deep inside another object, the process-wide
// default that fileutil::ScopedDefaultFileOps swaps for a test.
//
// A test sweeps it twice:
//   ForEachFault: the writer runs once per operation it makes, that one
//     failing (EIO, ENOSPC, EDQUOT, EINTR, a short write). The test's attempt
//     asserts the writer's promise: the failure is reported (or, for EINTR
//     and short writes, the writer recovers and the result is right), the
//     previous content is still readable, no temporary file is left under a
//     name anyone reads, and a next attempt without the fault succeeds.
//   ForEachPowerCut: the writer's scenario runs once per operation with the
//     power cut just before it, and every file tree the cut could leave is
//     handed to the test, which rebuilds it in a fresh folder (CrashTree::
//     WriteTo) and opens it with the real reading and recovery code:
//     everything the scenario saw acknowledged before the cut is there, and
//     nothing half written is taken as whole.
// Both keep the writer's own state in the test (what was acknowledged, the
// old content); `reset` puts the folder back before each run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/fsfault/faulty_file_ops.h"
#include "testing/fsfault/power_cut_file_ops.h"

namespace quillmar::testing::fsfault {

// Runs reset() and attempt() once without a fault to learn the writer's
// operations, then reset() and attempt() once per fault of FaultsFor; `what`
// names the fault for the attempt's messages ("" for the clean run). The
// attempt finds the fault armed on ops.
void ForEachFault(const std::function<void()>& reset,
                  const std::function<void(FaultyFileOps& ops, const std::string& what)>& attempt);

// Runs reset() and scenario() once to count its operations, then, for every
// cut point from before the first operation to after the last, reset(),
// scenario() on a PowerCutFileOps over root cut there, and check() on trees
// the cut could leave: under `make test-long` on each; else on the first
// (the one that keeps the least) and a third of the others, a different
// third at each of three cut points in a row. Trees are described for
// messages.
void ForEachPowerCut(const std::string& root, const std::function<void()>& reset,
                     const std::function<void(PowerCutFileOps& ops)>& scenario,
                     const std::function<void(const CrashTree& tree)>& check);

// The indices of the trees of cut point `cut` (of `trees`) that
// ForEachPowerCut checks.
std::vector<size_t> TreesToCheck(size_t trees, size_t cut, bool every);

}  // namespace quillmar::testing::fsfault
