#include <fcntl.h>
#include <fmt/format.h>
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Returns 0 or the errno of the failed step, named in *step.
int EnterNamespace(const NamespacePlan& plan, const char** step) {
  if (!plan.UserNamespace) {
    *step = "unshare(CLONE_NEWNS)";
    if (::unshare(CLONE_NEWNS) != 0) return errno;
  } else {
    *step = "unshare(CLONE_NEWUSER|CLONE_NEWNS)";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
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

// Flags a bind remount must keep: the kernel refuses to clear flags that
// were locked when the mount was inherited from another user namespace.
unsigned long LockedMountFlags(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  unsigned long flags = 0;
  if (st.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

Result<void> RemountReadOnly(const std::string& path) {
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | LockedMountFlags(path);
  if (::mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0) {
    return Fail(base::OsErrorFrom("remount read-only", path));
  }
  return {};
}

}  // namespace

Result<void> EnterPrivateMountNamespace() {
  NamespacePlan plan = PlanNamespace();
  const char* step = "";
  if (int err = EnterNamespace(plan, &step)) return Fail(base::OsErrorFrom(step, "", err));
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
  if (::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Fail(base::OsErrorFrom("hide file", path));
  }
  return RemountReadOnly(path);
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
  return RemountReadOnly(path);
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
      // Only system calls here: the parent may have other threads.
      const char* step = "";
      int err = EnterNamespace(plan, &step);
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
    return fmt::format("creating a private mount namespace failed: {}", ::strerror(err));
  }();
  return kReason;
}

}  // namespace quillmar::sandbox::detail
