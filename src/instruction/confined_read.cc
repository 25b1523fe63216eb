#include "instruction/confined_read.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/path.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "fileutil/encoding/transcode.h"
#include "instruction/document.h"
#include "instruction/paths.h"

namespace quillmar::instruction::detail {
namespace {

using base::UniqueFd;

// O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer;
// the file type is checked before anything is read.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens relative below root: openat2 refuses any path, ".." or symbolic link
// that would leave root. Where the kernel lacks openat2, the path is resolved
// and checked against root_path first and opened without following a final
// link; a change between the two steps can only make the open fail.
UniqueFd OpenBeneath(int root, const std::string& root_path, const std::string& relative) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof(how));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return UniqueFd();

  base::Result<std::string> resolved = base::EvalSymlinks(base::JoinPath({root_path, relative}));
  if (!resolved || !Within(*resolved, root_path)) return UniqueFd();
  int plain;
  do {
    plain = ::open(resolved->c_str(), kOpenFlags | O_NOFOLLOW);
  } while (plain < 0 && errno == EINTR);
  return UniqueFd(plain);
}

void ReadOpened(const UniqueFd& file, ConfinedText& out) {
  struct stat info;
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (static_cast<uint64_t>(info.st_size) > kMaxDocumentBytes) {
    out.TooLarge = true;
    return;
  }
  // The size may change while reading; never take more than the limit.
  base::Result<std::optional<std::string>> data =
      base::ReadAllAtMost(file.Get(), "instruction file", kMaxDocumentBytes);
  if (!data) return;
  if (!*data) {
    out.TooLarge = true;
    return;
  }
  std::string text = fileutil::encoding::DecodeToUtf8(**data);
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return;
  out.Text = std::string(trimmed);
  out.Found = true;
}

}  // namespace

ConfinedText ReadConfined(std::string_view path, std::string_view boundary,
                          std::string_view escape_code) {
  ConfinedText out;
  const std::string root_path = RealForm(boundary);
  if (root_path.empty()) return out;
  UniqueFd root(::open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return out;

  const std::string absolute = AbsoluteForm(path);
  base::Result<std::string> relative = base::RelPath(AbsoluteForm(boundary), absolute);
  if (relative && base::IsLocalPath(*relative)) {
    UniqueFd file = OpenBeneath(root.Get(), root_path, *relative);
    if (file.Valid()) {
      ReadOpened(file, out);
      return out;
    }
  }

  // The lexical path left the root or could not be opened beneath it (an
  // absolute or outward link): judge where the file really is.
  base::Result<std::string> resolved = base::EvalSymlinks(absolute);
  if (!resolved) return out;
  base::Result<std::string> inside = base::RelPath(root_path, *resolved);
  if (!inside || !base::IsLocalPath(*inside) || !Within(*resolved, root_path)) {
    out.Rejection = std::string(escape_code);
    return out;
  }
  UniqueFd file = OpenBeneath(root.Get(), root_path, *inside);
  if (file.Valid()) ReadOpened(file, out);
  return out;
}

}  // namespace quillmar::instruction::detail
