#include "testing/fsfault/sweep.h"

namespace quillmar::testing::fsfault {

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
    for (CrashTree& tree : trees) {
      if (!ops.IsCut()) tree.Description = "cut after the last operation; " + tree.Description;
      check(tree);
    }
  }
}

}  // namespace quillmar::testing::fsfault
