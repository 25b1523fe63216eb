#include "pathidentity/case_folding.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include "base/unique_fd.h"

namespace quillmar::pathidentity {

namespace {

// The per-folder case-folding flag (FS_CASEFOLD_FL), missing from older
// kernel headers, and the exFAT volume type.
constexpr int kCaseFoldFlag = 0x40000000;
constexpr long kExfatMagic = 0x2011BAB0;

}  // namespace

bool FolderIgnoresCase(const std::string& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCaseFoldFlag) != 0) {
    return true;
  }
  struct statfs fs = {};
  if (::fstatfs(fd.Get(), &fs) != 0) return false;
  return fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == kExfatMagic;
}

}  // namespace quillmar::pathidentity
