// PowerCutFileOps: a FileOps that passes every operation to the real file
// system and keeps a model of what of it is durable, so that at any step it
// can list the file trees a power cut there could leave:
//   - a file's data written since its last fsync may be missing or cut short
//     (a file never flushed may come back empty);
//   - a create, link, rename, unlink or mkdir not yet made durable by an
//     fsync of its folder (of both folders, for a rename from one folder to
//     another) may be undone: all of the pending ones from some
//     point on (in order, as a journal replays), or any single one of them.
// Only what happens below the root folder is modelled; what the root holds
// when the recorder is made counts as durable.
//
// A cut (CutBefore) takes the trees just before the named operation, which
// then fails with EIO like every later one: the writer runs on with a dead
// disk, and whatever it acknowledged before that point is what the trees
// must hold (see sweep.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "fileutil/file_ops.h"
#include "testing/fsfault/file_op_log.h"

namespace quillmar::testing::fsfault {

// One state the root folder could be found in after a power cut.
struct CrashTree {
  // What was lost, for failure messages.
  std::string Description;
  std::map<std::string, std::string> Files;  // path below the root -> content
  std::set<std::string> Dirs;                // paths below the root

  // Recreates the tree under dir (which must exist and be empty); files
  // get mode 0600 and folders 0700.
  void WriteTo(const std::string& dir) const;
};

class PowerCutFileOps final : public fileutil::FileOps {
 public:
  explicit PowerCutFileOps(std::string root, fileutil::FileOps& inner = fileutil::SystemFileOps());
  ~PowerCutFileOps() override;
  PowerCutFileOps(const PowerCutFileOps&) = delete;
  PowerCutFileOps& operator=(const PowerCutFileOps&) = delete;

  // Cuts the power just before the index-th operation (1-based, counting
  // every operation, inside the root or not).
  void CutBefore(int index);
  bool IsCut() const;
  // The operations seen so far (those after a cut included).
  std::vector<FileOpRecord> Log() const;
  // The trees a cut could leave: those taken at the cut, or, without one,
  // those of a cut now.
  std::vector<CrashTree> Trees();

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Fsync(int fd) override;
  int Fdatasync(int fd) override;
  int Ftruncate(int fd, off_t length) override;
  int Fchmod(int fd, mode_t mode) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Link(const std::string& from, const std::string& to) override;
  int LinkOpenFile(int fd, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Mkdir(const std::string& path, mode_t mode) override;
  int Rmdir(const std::string& path) override;
  // Closing makes nothing durable; it passes straight through.
  int Close(int fd) override { return inner_.Close(fd); }

 private:
  struct Inode {
    int Probe = -1;  // a read-only descriptor that keeps the file alive
    std::string Durable;
  };
  enum class NameOp { kCreate, kRename, kUnlink, kMkdir, kRmdir };
  struct PendingName {
    NameOp Op = NameOp::kCreate;
    std::string From;  // rename only
    std::string To;    // the name made, moved to or removed
    int Inode = -1;    // create only
    std::string Dir;   // the folder whose fsync makes it durable
    // A rename from another folder: that folder, until an fsync of it. The
    // old name stays on disk until its own folder is flushed, so the rename
    // is durable only once both folders are.
    std::optional<std::string> SourceDir;
    bool DirFlushed = false;
    bool Durable = false;
  };

  // Logs the operation; false (with errno EIO) when the power is off.
  bool BeginLocked(FileOpKind kind, std::string target) REQUIRES(mu_);
  // The path below the root, or nullopt-like "" with ok false.
  bool Relative(const std::string& path, std::string& rel) const;
  int InodeOfFdLocked(int fd) REQUIRES(mu_);
  int InodeOfPathLocked(const std::string& path) REQUIRES(mu_);
  int RegisterLocked(int fd_to_probe) REQUIRES(mu_);
  std::string ContentLocked(int inode) const REQUIRES(mu_);
  std::vector<CrashTree> TreesLocked() const REQUIRES(mu_);

  const std::string root_;       // as given, cleaned
  const std::string real_root_;  // with symbolic links resolved
  fileutil::FileOps& inner_;
  // Guards every member below; held across the real operation so that the
  // model follows the order in which operations happen.
  mutable base::Mutex mu_;
  int cut_before_ GUARDED_BY(mu_) = 0;
  bool cut_ GUARDED_BY(mu_) = false;
  std::vector<FileOpRecord> log_ GUARDED_BY(mu_);
  std::vector<Inode> inodes_ GUARDED_BY(mu_);
  std::map<std::pair<dev_t, ino_t>, int> by_ino_ GUARDED_BY(mu_);
  std::map<std::string, int> initial_files_ GUARDED_BY(mu_);
  std::set<std::string> initial_dirs_ GUARDED_BY(mu_);
  std::vector<PendingName> names_ GUARDED_BY(mu_);
  std::vector<CrashTree> trees_at_cut_ GUARDED_BY(mu_);
};

}  // namespace quillmar::testing::fsfault
