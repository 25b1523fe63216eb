// Test processes do not wait for the disk to flush. Nothing a test checks
// can tell a flush from none: power cuts are simulated at the file-operation
// seam, which still sees and records every flush, and a killed process loses
// nothing that reached the kernel. A busy machine's disk, though, can take
// seconds per flush, and the durability sweeps make thousands of them.
//
// Linked into every test binary (these definitions come before the C
// library's); an invalid descriptor still fails as it would.
#include <fcntl.h>

namespace {

int Checked(int fd) {
  if (::fcntl(fd, F_GETFD) == -1) return -1;  // EBADF, as a flush would say
  return 0;
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the C library's names.
extern "C" {
int fsync(int fd) { return Checked(fd); }
int fdatasync(int fd) { return Checked(fd); }
int syncfs(int fd) noexcept { return Checked(fd); }
}
// NOLINTEND(readability-identifier-naming)
