#include <fcntl.h>
#include <fmt/format.h>
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "sandbox/confinement_steps.h"

namespace quillmar::sandbox::detail {
namespace {

using base::Fail;
using base::Result;

bool HasSysAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

// The namespace set-up decided, and its id maps formatted, before any step
// runs: the steps themselves allocate nothing, so they may run in a child
// forked from a multi-threaded process.
struct NamespacePlan {
  bool UserNamespace = false;
  char UidMap[64] = {};
  char GidMap[64] = {};
};

NamespacePlan PlanNamespace() {
  NamespacePlan plan;
  plan.UserNamespace = !(::geteuid() == 0 && HasSysAdmin());
  // Keep the same ids inside: the command sees its own files as before.
  fmt::format_to_n(plan.UidMap, sizeof(plan.UidMap) - 1, "{} {} 1", ::geteuid(), ::geteuid());
  fmt::format_to_n(plan.GidMap, sizeof(plan.GidMap) - 1, "{} {} 1", ::getegid(), ::getegid());
  return plan;
}

int WriteProcFile(const char* path, const char* content) {
  base::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  size_t length = ::strlen(content);
  ssize_t written = ::write(fd.Get(), content, length);
  return written < 0 ? errno : (static_cast<size_t>(written) == length ? 0 : EIO);
}

// The kernel's mount interface of version 5.12, declared here because the
// system headers of older distributions predate it.
struct MountAttr {
  uint64_t AttrSet;
  uint64_t AttrClr;
  uint64_t Propagation;
  uint64_t UsernsFd;
};
constexpr uint64_t kMountAttrReadOnly = 0x00000001;
constexpr unsigned kOpenTreeClone = 1;
constexpr unsigned kMoveMountEmptyPath = 0x00000004;
constexpr long kSysOpenTree = 428;
constexpr long kSysMoveMount = 429;
constexpr long kSysMountSetattr = 442;

// Returns 0 or the errno.
int SetReadOnly(const char* path, bool recursive) {
  MountAttr attr{};
  attr.AttrSet = kMountAttrReadOnly;
  unsigned flags = recursive ? AT_RECURSIVE : 0;
  if (::syscall(kSysMountSetattr, AT_FDCWD, path, flags, &attr, sizeof(attr)) != 0) return errno;
  return 0;
}

// Returns 0 or the errno of the failed step, named in *step.
int EnterNamespace(const NamespacePlan& plan, const char** step) {
  if (!plan.UserNamespace) {
    *step = "unshare(CLONE_NEWNS|CLONE_NEWPID|CLONE_NEWIPC)";
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC) != 0) return errno;
  } else {
    *step = "unshare(CLONE_NEWUSER|CLONE_NEWNS|CLONE_NEWPID|CLONE_NEWIPC)";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC) != 0) return errno;
    *step = "write /proc/self/setgroups";
    if (int err = WriteProcFile("/proc/self/setgroups", "deny")) return err;
    *step = "write /proc/self/uid_map";
    if (int err = WriteProcFile("/proc/self/uid_map", plan.UidMap)) return err;
    *step = "write /proc/self/gid_map";
    if (int err = WriteProcFile("/proc/self/gid_map", plan.GidMap)) return err;
  }
  // Without this, mounts made below would propagate to the host's namespace.
  *step = "make mounts private";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  return 0;
}

Result<void> MakeMountReadOnly(const std::string& path, bool recursive) {
  if (int err = SetReadOnly(path.c_str(), recursive)) {
    return Fail(base::OsErrorFrom("make read-only", path, err));
  }
  return {};
}

}  // namespace

Result<void> EnterConfinementNamespaces() {
  NamespacePlan plan = PlanNamespace();
  const char* step = "";
  if (int err = EnterNamespace(plan, &step)) return Fail(base::OsErrorFrom(step, "", err));
  return {};
}

Result<base::UniqueFd> CloneMount(const std::string& path) {
  base::UniqueFd fd(static_cast<int>(
      ::syscall(kSysOpenTree, AT_FDCWD, path.c_str(), kOpenTreeClone | AT_RECURSIVE | O_CLOEXEC)));
  if (!fd.Valid()) return Fail(base::OsErrorFrom("clone mount", path));
  return fd;
}

Result<void> MakeEverythingReadOnly() { return MakeMountReadOnly("/", true); }

Result<void> AttachMount(const base::UniqueFd& clone, const std::string& path) {
  if (::syscall(kSysMoveMount, clone.Get(), "", AT_FDCWD, path.c_str(), kMoveMountEmptyPath) != 0) {
    return Fail(base::OsErrorFrom("attach mount", path));
  }
  return {};
}

Result<void> HidePath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(base::OsErrorFrom("stat", path));
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "size=4k,nr_inodes=1,mode=000") != 0) {
      return Fail(base::OsErrorFrom("hide directory", path));
    }
    return {};
  }
  if (Result<void> covered = CoverWithEmptyFile(path); !covered) return covered;
  return MakeMountReadOnly(path, false);
}

Result<void> CoverWithEmptyFile(const std::string& path) {
  if (::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Fail(base::OsErrorFrom("cover", path));
  }
  return {};
}

Result<void> PinInPlace(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(base::OsErrorFrom("stat", path));
  }
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return Fail(base::OsErrorFrom("bind", path));
  }
  return {};
}

Result<void> MakeReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(base::OsErrorFrom("stat", path));
  }
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return Fail(base::OsErrorFrom("bind", path));
  }
  return MakeMountReadOnly(path, true);
}

void MountOwnProc() {
  // Best effort: the kernel refuses a new proc where parts of the old one
  // are covered by other mounts. The old one then stays, and the command
  // still cannot signal or trace what it sees there.
  (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr);
}

std::string MountNamespaceUnavailableReason() {
  static const std::string kReason = [] {
    NamespacePlan plan = PlanNamespace();
    base::Result<base::PipeEnds> pipe = base::OpenPipe();
    if (!pipe) return std::string("pipe: ") + ::strerror(base::ErrnoOf(pipe.error()));
    base::UniqueFd read_end = std::move(pipe->Read);
    base::UniqueFd write_end = std::move(pipe->Write);
    pid_t pid = ::fork();
    if (pid < 0) return std::string("fork: ") + ::strerror(errno);
    if (pid == 0) {
      // Only system calls here: the parent may have other threads. The
      // steps the entry takes are tried on this child's private copy of
      // the mount table.
      const char* step = "";
      int err = EnterNamespace(plan, &step);
      if (err == 0) {
        int clone =
            static_cast<int>(::syscall(kSysOpenTree, AT_FDCWD, "/", kOpenTreeClone | O_CLOEXEC));
        err = clone < 0 ? errno : SetReadOnly("/", true);
      }
      [[maybe_unused]] ssize_t ignored = ::write(write_end.Get(), &err, sizeof(err));
      ::_exit(0);
    }
    write_end.Reset();  // so that the read sees the end if the child dies first
    int err = EPIPE;
    [[maybe_unused]] ssize_t got = ::read(read_end.Get(), &err, sizeof(err));
    read_end.Reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (err == 0) return std::string();
    return fmt::format(
        "creating private mount and process namespaces with a read-only view of "
        "the file system failed: {}",
        ::strerror(err));
  }();
  return kReason;
}

}  // namespace quillmar::sandbox::detail
