#include "base/unique_fd.h"

#include <fcntl.h>

namespace quillmar::base {

Result<PipeEnds> OpenPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsErrorFrom("pipe"));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace quillmar::base
