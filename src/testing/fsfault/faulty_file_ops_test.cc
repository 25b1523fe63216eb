// Which faults a sweep tries: the sample of `make test` must still fail
// every operation and reach every kind of fault, or a sweep goes blind to a
// whole class of faults without anyone noticing.
#include "testing/fsfault/faulty_file_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace quillmar::testing::fsfault {
namespace {

// The operations of an atomic replace, twice, and an append.
std::vector<FileOpRecord> Log() {
  std::vector<FileOpRecord> log;
  for (int round = 0; round < 2; ++round) {
    for (FileOpKind kind : {FileOpKind::kOpen, FileOpKind::kWrite, FileOpKind::kFsync,
                            FileOpKind::kRename, FileOpKind::kFsync}) {
      log.push_back(FileOpRecord{kind, "f"});
    }
  }
  log.push_back(FileOpRecord{FileOpKind::kOpen, "log"});
  log.push_back(FileOpRecord{FileOpKind::kWrite, "log"});
  return log;
}

bool Reported(FaultType type) {
  return type == FaultType::kEio || type == FaultType::kEnospc || type == FaultType::kEdquot;
}

TEST(FaultsForTest, TheSampleFailsEveryOperationAndReachesEveryKindOfFault) {
  const std::vector<FileOpRecord> log = Log();
  std::map<int, int> reported_at;  // operation -> reported faults tried there
  std::set<FaultType> types;
  for (const Fault& fault : FaultsFor(log, /*every=*/false)) {
    ASSERT_GE(fault.Index, 1);
    ASSERT_LE(fault.Index, static_cast<int>(log.size()));
    EXPECT_FALSE(fault.Kind.has_value()) << "counted among all operations";
    if (fault.Type == FaultType::kShortWrite) {
      EXPECT_EQ(log[fault.Index - 1].Kind, FileOpKind::kWrite) << "a short write of a non-write";
    }
    if (Reported(fault.Type)) ++reported_at[fault.Index];
    types.insert(fault.Type);
  }
  for (int index = 1; index <= static_cast<int>(log.size()); ++index) {
    EXPECT_EQ(reported_at[index], 1) << "operation " << index;
  }
  EXPECT_EQ(types, (std::set<FaultType>{FaultType::kEio, FaultType::kEnospc, FaultType::kEdquot,
                                        FaultType::kEintr, FaultType::kShortWrite}));
  EXPECT_LT(FaultsFor(log, false).size(), FaultsFor(log, true).size() / 2) << "no cheaper";
}

TEST(FaultsForTest, TheLongFormTriesEveryFaultAtEveryOperation) {
  const std::vector<FileOpRecord> log = Log();
  std::set<std::pair<int, FaultType>> tried;
  for (const Fault& fault : FaultsFor(log, /*every=*/true)) {
    EXPECT_TRUE(tried.emplace(fault.Index, fault.Type).second) << "tried twice";
  }
  size_t want = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    for (FaultType type : {FaultType::kEio, FaultType::kEnospc, FaultType::kEdquot,
                           FaultType::kEintr}) {
      EXPECT_TRUE(tried.contains({index, type})) << "operation " << index;
      ++want;
    }
    if (log[i].Kind == FileOpKind::kWrite) {
      EXPECT_TRUE(tried.contains({index, FaultType::kShortWrite})) << "operation " << index;
      ++want;
    }
  }
  EXPECT_EQ(tried.size(), want);
}

}  // namespace
}  // namespace quillmar::testing::fsfault
