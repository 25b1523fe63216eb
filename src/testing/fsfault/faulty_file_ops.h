// FaultyFileOps: a FileOps that passes every operation to the real file
// system except the one it is armed to fail, which fails with a chosen error
// (EIO, ENOSPC, EDQUOT, EINTR) or, for a write, comes back short with the
// disk full from then on. It logs every operation, so a clean run tells a
// sweep how many steps a writer takes (see sweep.h).
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "fileutil/file_ops.h"
#include "testing/fsfault/file_op_log.h"
#include "testing/long_tests.h"

namespace quillmar::testing::fsfault {

enum class FaultType {
  kEio,
  kEnospc,
  kEdquot,
  // The call is interrupted before it does anything; a second try works.
  kEintr,
  // Only for writes: half the bytes are written, and every later write fails
  // with ENOSPC (a disk that just filled up).
  kShortWrite,
};

std::string_view FaultTypeName(FaultType type);

struct Fault {
  // 1-based: the Index-th operation, counting all kinds or only Kind.
  int Index = 1;
  std::optional<FileOpKind> Kind;
  FaultType Type = FaultType::kEio;
};

// "EIO at operation 3 (fsync /tmp/x/.atomic-1.tmp)" once fired, else without
// the operation.
std::string Describe(const Fault& fault, const std::vector<FileOpRecord>& log);

class FaultyFileOps final : public fileutil::FileOps {
 public:
  explicit FaultyFileOps(fileutil::FileOps& inner = fileutil::SystemFileOps()) : inner_(inner) {}

  // Fails the operation that the fault names (counting from now on); replaces
  // an earlier fault and starts the log afresh.
  void Arm(Fault fault);
  // From now on everything passes (the disk is no longer full).
  void Disarm();
  // Whether the armed fault has been met.
  bool Fired() const;
  // The armed fault, if any.
  std::optional<Fault> Armed() const;
  // The operation the fault failed, once it fired.
  std::optional<FileOpRecord> FailedOperation() const;
  // The operations since Arm (or construction), the failed one included.
  std::vector<FileOpRecord> Log() const;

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
  // Never failed nor logged: the sweeps count the steps that change what is
  // on disk, and a close after the flush changes nothing.
  int Close(int fd) override { return inner_.Close(fd); }

 private:
  // Logs the operation and returns the errno it must fail with, 0 to pass,
  // or kCutShort for a write to cut short.
  static constexpr int kCutShort = -1;
  int Check(FileOpKind kind, std::string target);
  // Runs call unless the operation must fail.
  template <class Call>
  int Forward(FileOpKind kind, std::string target, Call call) {
    if (int code = Check(kind, std::move(target)); code != 0) {
      errno = code == kCutShort ? EIO : code;
      return -1;
    }
    return call();
  }

  fileutil::FileOps& inner_;
  // Guards every member below.
  mutable base::Mutex mu_;
  std::optional<Fault> fault_ GUARDED_BY(mu_);
  int seen_ GUARDED_BY(mu_) = 0;  // operations counted toward the fault
  bool fired_ GUARDED_BY(mu_) = false;
  size_t failed_at_ GUARDED_BY(mu_) = 0;    // index into log_ of the failed operation
  bool disk_full_ GUARDED_BY(mu_) = false;  // after a short write
  std::vector<FileOpRecord> log_ GUARDED_BY(mu_);
};

// The faults to try against a writer whose clean run made `log`, counted
// among all operations. Every operation fails once with an error the writer
// must report (EIO, ENOSPC and EDQUOT in turn), and every other one also
// with a fault the writer must recover from (EINTR, and for writes a short
// write, in turn): every operation and every kind of fault is reached. Under
// `make test-long` (LongTests()) every operation meets every fault that can
// hit it.
std::vector<Fault> FaultsFor(const std::vector<FileOpRecord>& log, bool every = LongTests());

}  // namespace quillmar::testing::fsfault
