// Repairs of the listing projection: the locks a repair only ever tries,
// and the fingerprints that let the catalog detect later changes.
#include "session/listing_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

class ListingRepairTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  static void Touch(const std::string& path, int64_t seconds, int64_t nanos) {
    fs::last_write_time(
        path,
        fs::file_time_type::clock::from_sys(
            base::WallTime(std::chrono::seconds(seconds)) +
            std::chrono::duration_cast<base::WallTime::duration>(std::chrono::nanoseconds(nanos))));
  }

  testing::TempDir dir_;
};

// Holds the session's in-process save mutex on a thread of its own (the
// mutex may not be tried by the thread that holds it).
class SaveMutexHolder {
 public:
  explicit SaveMutexHolder(const std::string& path)
      : thread_([this, path] {
          SavePathLock held = LockSessionSavePath(path);
          taken_.count_down();
          release_.wait();
        }) {
    taken_.wait();
  }
  ~SaveMutexHolder() {
    release_.count_down();
    thread_.join();
  }

 private:
  std::latch taken_{1};
  std::latch release_{1};
  std::thread thread_;
};

TEST_F(ListingRepairTest, ABusySessionIsReportedAtOnce) {
  dir_.WriteFile("sessions/s.jsonl", "{}\n");
  struct Case {
    const char* Name;
    std::function<std::shared_ptr<void>()> Hold;
  } cases[] = {
      {"save mutex", [&] { return std::make_shared<SaveMutexHolder>(Path()); }},
      {"save lock file",
       [&] { return std::make_shared<SessionLockFile>(*TryLockSessionFile(Path())); }},
      {"metadata lock",
       [&] { return std::make_shared<filelock::Lock>(*LockSessionMetaPath(Path())); }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<void> hold = c.Hold();
    base::Result<SessionListingGeneration> generation = TryLockSessionListingGeneration(Path());
    EXPECT_EQ(ErrorOf(generation), kErrSessionListingRepairBusy) << c.Name;
    hold.reset();
    // Nothing the failed attempt took is left held.
    base::Result<SessionListingGeneration> free = TryLockSessionListingGeneration(Path());
    EXPECT_TRUE(free.has_value()) << c.Name << ": " << ErrorOf(free).Message();
  }
}

TEST_F(ListingRepairTest, AGenerationHoldsTheLocksUntilReleased) {
  dir_.WriteFile("sessions/s.jsonl", "{}\n");
  base::Result<SessionListingGeneration> held = TryLockSessionListingGeneration(Path());
  ASSERT_TRUE(held.has_value()) << ErrorOf(held).Message();
  EXPECT_EQ(ErrorOf(TryLockSessionFile(Path())), kErrSessionFileLockHeld);
  held->Locks.Release();
  EXPECT_TRUE(TryLockSessionFile(Path()).has_value());
  EXPECT_TRUE(base::Is(ErrorOf(TryLockSessionListingGeneration("  ")), kErrEmptySessionPath));
}

TEST_F(ListingRepairTest, FingerprintsFollowSizesAndTimes) {
  const std::string transcript = dir_.WriteFile("sessions/s.jsonl", "12345");
  Touch(transcript, 1'800'000'000, 123);
  EXPECT_EQ(SessionListingCatalogFileFingerprint(transcript), "5:1800000000000000123");
  EXPECT_EQ(SessionListingCatalogFileFingerprint(transcript + ".missing"), "");
  EXPECT_EQ(SessionListingCatalogContentFingerprint(Path()), "5:1800000000000000123|")
      << "a missing event log fingerprints as nothing";
  const std::string log = dir_.WriteFile("sessions/s.events.jsonl", "ab");
  Touch(log, 1'800'000'001, 0);
  EXPECT_EQ(SessionListingCatalogContentFingerprint(Path()),
            "5:1800000000000000123|2:1800000001000000000");

  base::Result<std::string> before = SessionRepairContentFingerprint(Path());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat(transcript.c_str(), &info), 0);
  const std::string expected_input = "5" + std::string(1, '\0') + "1800000000000000123" +
                                     std::string(1, '\0') + std::to_string(info.st_mode) +
                                     std::string(1, '\0');
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  const std::string log_input = "2" + std::string(1, '\0') + "1800000001000000000" +
                                std::string(1, '\0') + std::to_string(info.st_mode) +
                                std::string(1, '\0');
  EXPECT_EQ(*before, base::HexEncode(base::Sha256(expected_input + log_input)));

  // An append that keeps the time (a coarse clock) still changes it.
  { std::ofstream(log, std::ios::app) << "c"; }
  Touch(log, 1'800'000'001, 0);
  EXPECT_NE(SessionRepairContentFingerprint(Path()).value_or(""), *before);
  fs::remove(log);
  base::Result<std::string> missing = SessionRepairContentFingerprint(Path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, base::HexEncode(base::Sha256(expected_input + std::string("missing\0", 8))));
}

}  // namespace
}  // namespace quillmar::session
