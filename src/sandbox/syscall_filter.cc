#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <vector>

#include "sandbox/confinement_steps.h"

namespace quillmar::sandbox::detail {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
// x32 system calls share the architecture value and set this bit.
constexpr uint32_t kForeignCallBit = 0x40000000;
#define QUILLMAR_SYSCALL_FILTER 1
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kForeignCallBit = 0xFFFFFFFF;  // none on this architecture
#define QUILLMAR_SYSCALL_FILTER 1
#endif

#ifdef QUILLMAR_SYSCALL_FILTER
constexpr uint32_t kRefuseWithEacces = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
constexpr uint32_t kRefuseWithEperm = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// The type bits of socket()'s and socketpair()'s type argument, below the
// SOCK_NONBLOCK and SOCK_CLOEXEC flags.
constexpr uint32_t kSocketTypeMask = 0xf;
// USERFAULTFD_IOC_NEW of /dev/userfaultfd, _IO(0xAA, 0x00); older system
// headers lack it.
constexpr uint32_t kUserfaultfdIocNew = 0xAA00;

// The low half of an argument: the kernel reads an ioctl request as a
// 32-bit value, so the high half must not be able to disguise one.
constexpr uint32_t ArgLow(int index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + index * sizeof(uint64_t));
}

// Appends "if the system call is nr, return action".
void RefuseCall(std::vector<sock_filter>& program, uint32_t nr, uint32_t action) {
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
}

std::vector<sock_filter> FilterProgram(bool close_network) {
  std::vector<sock_filter> program = {
      // System calls of another architecture (32-bit compatibility) could
      // reach the kernel unchecked: end the process instead.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kForeignCallBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  // The kernel keyrings are shared with processes outside the sandbox:
  // a key the user's session holds could be read, a new one planted.
  RefuseCall(program, SYS_add_key, kRefuseWithEperm);
  RefuseCall(program, SYS_request_key, kRefuseWithEperm);
  RefuseCall(program, SYS_keyctl, kRefuseWithEperm);
  // userfaultfd stalls the kernel on a page fault for as long as the
  // command likes, the classic widener of kernel races.
  RefuseCall(program, SYS_userfaultfd, kRefuseWithEperm);
  if (close_network) {
    // No socket of any family. io_uring could create sockets without the
    // socket system call.
    RefuseCall(program, SYS_socket, kRefuseWithEacces);
    RefuseCall(program, SYS_io_uring_setup, kRefuseWithEperm);
    // Stream socket pairs stay: connected to each other alone, they reach
    // no one outside the command's tree. A datagram or sequenced-packet
    // socket can be sent to by address (a socket file or an abstract
    // name), taking data and descriptors out with it.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 0, 4));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(1)));
    program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kSocketTypeMask));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOCK_STREAM, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuseWithEacces));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  }
  // Pushing input into a terminal (TIOCSTI) or the console (TIOCLINUX)
  // could answer the program's questions or type into the user's shell;
  // the userfaultfd device hands out what the system call would.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(1)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUserfaultfdIocNew, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuseWithEperm));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}
#endif

}  // namespace

bool SyscallFilterSupported() {
#ifdef QUILLMAR_SYSCALL_FILTER
  return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
#else
  return false;
#endif
}

base::Result<void> InstallSyscallFilter(bool close_network) {
#ifdef QUILLMAR_SYSCALL_FILTER
  std::vector<sock_filter> filter = FilterProgram(close_network);
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return base::Fail(base::OsErrorFrom("prctl(PR_SET_NO_NEW_PRIVS)"));
  }
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    return base::Fail(base::OsErrorFrom("prctl(PR_SET_SECCOMP)"));
  }
  return {};
#else
  (void)close_network;
  return base::Failf("no system call filter for this processor architecture");
#endif
}

}  // namespace quillmar::sandbox::detail
