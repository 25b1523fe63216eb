#include "testing/fsfault/sweep.h"

#include "testing/long_tests.h"

namespace quillmar::testing::fsfault {

std::vector<size_t> TreesToCheck(size_t trees, size_t cut, bool every) {
  std::vector<size_t> out;
  if (every || trees <= 3) {
    for (size_t i = 0; i < trees; ++i) out.push_back(i);
    return out;
  }
  // The first tree keeps the least; of the others, a third in turn, so that
  // neighbouring cut points, which leave much the same trees, share them out.
  out.push_back(0);
  for (size_t i = 1; i < trees; ++i) {
    if ((i + cut) % 3 == 0) out.push_back(i);
  }
  return out;
}

void ForEachFault(const std::function<void()>& reset,
                  const std::function<void(FaultyFileOps& ops, const std::string& what)>& attempt) {
  std::vector<FileOpRecord> clean_log;
  {
    reset();
    FaultyFileOps ops;
    attempt(ops, "");
    clean_log = ops.Log();
  }
  for (const Fault& fault : FaultsFor(clean_log)) {
    reset();
    FaultyFileOps ops;
    ops.Arm(fault);
    attempt(ops, Describe(fault, clean_log));
  }
}

void ForEachPowerCut(const std::string& root, const std::function<void()>& reset,
                     const std::function<void(PowerCutFileOps& ops)>& scenario,
                     const std::function<void(const CrashTree& tree)>& check) {
  size_t operations = 0;
  {
    reset();
    PowerCutFileOps ops(root);
    scenario(ops);
    operations = ops.Log().size();
  }
  for (size_t cut = 1; cut <= operations + 1; ++cut) {
    reset();
    PowerCutFileOps ops(root);
    ops.CutBefore(static_cast<int>(cut));
    scenario(ops);
    std::vector<CrashTree> trees = ops.Trees();
    for (size_t index : TreesToCheck(trees.size(), cut, LongTests())) {
      CrashTree& tree = trees[index];
      if (!ops.IsCut()) tree.Description = "cut after the last operation; " + tree.Description;
      check(tree);
    }
  }
}

}  // namespace quillmar::testing::fsfault
