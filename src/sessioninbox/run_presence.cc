#include "sessioninbox/run_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/private_files.h"

namespace quillmar::sessioninbox {

namespace {

std::string RunsDir(const std::string& inbox_dir) { return base::JoinPath({inbox_dir, "runs"}); }

std::string PresencePath(const std::string& inbox_dir, const std::string& run_id) {
  return base::JoinPath({RunsDir(inbox_dir), run_id + ".lock"});
}

}  // namespace

RunPresence& RunPresence::operator=(RunPresence&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    other.path_.clear();
  }
  return *this;
}

base::Result<RunPresence> RunPresence::Hold(fileutil::FileOps& ops, const std::string& inbox_dir,
                                            const std::string& run_id) {
  if (!ValidBlobStem(run_id)) return base::Failf("invalid run id");
  if (base::Result<void> made = EnsurePrivateDir(ops, RunsDir(inbox_dir)); !made) {
    return base::Fail(made.error());
  }
  RunPresence presence;
  presence.path_ = PresencePath(inbox_dir, run_id);
  // Shared, so that several stores of this run on one inbox can each hold
  // it; a checker's exclusive attempt fails while any of them does.
  base::Result<filelock::Lock> lock =
      filelock::AcquireMode(base::Background(), presence.path_, filelock::Mode::kShared);
  if (!lock) {
    presence.path_.clear();
    return base::Fail(lock.error());
  }
  presence.lock_ = std::move(*lock);
  return presence;
}

void RunPresence::Release() {
  if (path_.empty()) return;
  // The file stays: another store of this run may hold it too. A checker
  // removes it once nobody does.
  lock_.Release();
  path_.clear();
}

bool RunIsLive(const std::string& inbox_dir, const std::string& run_id) {
  if (!ValidBlobStem(run_id)) return false;
  const std::string path = PresencePath(inbox_dir, run_id);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  if (!S_ISREG(st.st_mode)) return false;
  base::Result<filelock::Lock> probe = filelock::TryAcquire(path);
  if (!probe) return true;  // held, or unknowable: leave its items alone
  // The run is gone and nothing will take its id again.
  ::unlink(path.c_str());
  probe->Release();
  return false;
}

}  // namespace quillmar::sessioninbox

namespace quillmar::sessioninbox {

void SweepGoneRuns(const std::string& inbox_dir, const std::string& own_run_id) {
  std::error_code ec;
  std::filesystem::directory_iterator it(RunsDir(inbox_dir), ec);
  if (ec) return;
  constexpr std::string_view kSuffix = ".lock";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string run_id = name.substr(0, name.size() - kSuffix.size());
    if (run_id == own_run_id) continue;
    (void)RunIsLive(inbox_dir, run_id);  // removes the file of a run found gone
  }
}

}  // namespace quillmar::sessioninbox
