#include "testing/fsfault/faulty_file_ops.h"

#include <cerrno>
#include <iterator>

#include "testing/long_tests.h"

namespace quillmar::testing::fsfault {

std::string_view FaultTypeName(FaultType type) {
  switch (type) {
    case FaultType::kEio:
      return "EIO";
    case FaultType::kEnospc:
      return "ENOSPC";
    case FaultType::kEdquot:
      return "EDQUOT";
    case FaultType::kEintr:
      return "EINTR";
    case FaultType::kShortWrite:
      return "short write";
  }
  return "?";
}

std::string Describe(const Fault& fault, const std::vector<FileOpRecord>& log) {
  std::string out = std::string(FaultTypeName(fault.Type)) + " at ";
  if (fault.Kind) out += std::string(FileOpKindName(*fault.Kind)) + " ";
  out += "operation " + std::to_string(fault.Index);
  int seen = 0;
  for (const FileOpRecord& record : log) {
    if (fault.Kind && record.Kind != *fault.Kind) continue;
    if (++seen == fault.Index) return out + " (" + Describe(record) + ")";
  }
  return out;
}

void FaultyFileOps::Arm(Fault fault) {
  base::MutexLock lock(mu_);
  fault_ = fault;
  seen_ = 0;
  fired_ = false;
  disk_full_ = false;
  log_.clear();
}

void FaultyFileOps::Disarm() {
  base::MutexLock lock(mu_);
  fault_.reset();
  disk_full_ = false;
}

bool FaultyFileOps::Fired() const {
  base::MutexLock lock(mu_);
  return fired_;
}

std::optional<Fault> FaultyFileOps::Armed() const {
  base::MutexLock lock(mu_);
  return fault_;
}

std::optional<FileOpRecord> FaultyFileOps::FailedOperation() const {
  base::MutexLock lock(mu_);
  if (!fired_) return std::nullopt;
  return log_[failed_at_];
}

std::vector<FileOpRecord> FaultyFileOps::Log() const {
  base::MutexLock lock(mu_);
  return log_;
}

int FaultyFileOps::Check(FileOpKind kind, std::string target) {
  base::MutexLock lock(mu_);
  log_.push_back(FileOpRecord{kind, std::move(target)});
  if (disk_full_ && kind == FileOpKind::kWrite) return ENOSPC;
  if (!fault_ || fired_) return 0;
  if (fault_->Kind && *fault_->Kind != kind) return 0;
  if (++seen_ != fault_->Index) return 0;
  fired_ = true;
  failed_at_ = log_.size() - 1;
  switch (fault_->Type) {
    case FaultType::kEio:
      return EIO;
    case FaultType::kEnospc:
      return ENOSPC;
    case FaultType::kEdquot:
      return EDQUOT;
    case FaultType::kEintr:
      return EINTR;
    case FaultType::kShortWrite:
      if (kind != FileOpKind::kWrite) return EIO;
      disk_full_ = true;
      return kCutShort;
  }
  return 0;
}

ssize_t FaultyFileOps::Write(int fd, const void* data, size_t size) {
  const int code = Check(FileOpKind::kWrite, PathOfFd(fd));
  if (code == kCutShort && size >= 2) return inner_.Write(fd, data, size / 2);
  if (code != 0) {
    errno = code == kCutShort ? ENOSPC : code;
    return -1;
  }
  return inner_.Write(fd, data, size);
}

int FaultyFileOps::Open(const std::string& path, int flags, mode_t mode) {
  return Forward(FileOpKind::kOpen, path, [&] { return inner_.Open(path, flags, mode); });
}
int FaultyFileOps::Fsync(int fd) {
  return Forward(FileOpKind::kFsync, PathOfFd(fd), [&] { return inner_.Fsync(fd); });
}
int FaultyFileOps::Fdatasync(int fd) {
  return Forward(FileOpKind::kFdatasync, PathOfFd(fd), [&] { return inner_.Fdatasync(fd); });
}
int FaultyFileOps::Ftruncate(int fd, off_t length) {
  return Forward(FileOpKind::kFtruncate, PathOfFd(fd),
                 [&] { return inner_.Ftruncate(fd, length); });
}
int FaultyFileOps::Fchmod(int fd, mode_t mode) {
  return Forward(FileOpKind::kFchmod, PathOfFd(fd), [&] { return inner_.Fchmod(fd, mode); });
}
int FaultyFileOps::Rename(const std::string& from, const std::string& to) {
  return Forward(FileOpKind::kRename, from + " -> " + to, [&] { return inner_.Rename(from, to); });
}
int FaultyFileOps::Link(const std::string& from, const std::string& to) {
  return Forward(FileOpKind::kLink, from + " -> " + to, [&] { return inner_.Link(from, to); });
}
int FaultyFileOps::LinkOpenFile(int fd, const std::string& to) {
  return Forward(FileOpKind::kLinkOpenFile, PathOfFd(fd) + " -> " + to,
                 [&] { return inner_.LinkOpenFile(fd, to); });
}
int FaultyFileOps::Unlink(const std::string& path) {
  return Forward(FileOpKind::kUnlink, path, [&] { return inner_.Unlink(path); });
}
int FaultyFileOps::Mkdir(const std::string& path, mode_t mode) {
  return Forward(FileOpKind::kMkdir, path, [&] { return inner_.Mkdir(path, mode); });
}

int FaultyFileOps::Rmdir(const std::string& path) {
  return Forward(FileOpKind::kRmdir, path, [&] { return inner_.Rmdir(path); });
}

std::vector<Fault> FaultsFor(const std::vector<FileOpRecord>& log, bool every) {
  constexpr FaultType kReported[] = {FaultType::kEio, FaultType::kEnospc, FaultType::kEdquot};
  std::vector<Fault> out;
  // Turns of the rotations, so that each kind of fault comes round however
  // the writer's operations are ordered.
  size_t reported = 0, recovered = 0, write_recovered = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const bool write = log[i].Kind == FileOpKind::kWrite;
    if (every) {
      for (FaultType type : kReported) out.push_back(Fault{.Index = index, .Type = type});
      out.push_back(Fault{.Index = index, .Type = FaultType::kEintr});
      if (write) out.push_back(Fault{.Index = index, .Type = FaultType::kShortWrite});
      continue;
    }
    out.push_back(Fault{.Index = index, .Type = kReported[reported++ % std::size(kReported)]});
    if (write) {
      // Writes recover from both kinds; a short write first, the rarer path.
      const size_t turn = write_recovered++;
      if (turn % 2 == 0) {
        out.push_back(Fault{.Index = index,
                            .Type = turn % 4 == 0 ? FaultType::kShortWrite : FaultType::kEintr});
      }
    } else if (recovered++ % 2 == 0) {
      out.push_back(Fault{.Index = index, .Type = FaultType::kEintr});
    }
  }
  return out;
}

}  // namespace quillmar::testing::fsfault
