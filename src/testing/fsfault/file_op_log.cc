#include "testing/fsfault/file_op_log.h"

#include <unistd.h>

#include <array>

namespace quillmar::testing::fsfault {

std::string_view FileOpKindName(FileOpKind kind) {
  switch (kind) {
    case FileOpKind::kOpen:
      return "open";
    case FileOpKind::kWrite:
      return "write";
    case FileOpKind::kFsync:
      return "fsync";
    case FileOpKind::kFdatasync:
      return "fdatasync";
    case FileOpKind::kFtruncate:
      return "ftruncate";
    case FileOpKind::kFchmod:
      return "fchmod";
    case FileOpKind::kRename:
      return "rename";
    case FileOpKind::kLink:
      return "link";
    case FileOpKind::kLinkOpenFile:
      return "link-open-file";
    case FileOpKind::kUnlink:
      return "unlink";
    case FileOpKind::kMkdir:
      return "mkdir";
    case FileOpKind::kRmdir:
      return "rmdir";
  }
  return "?";
}

std::string Describe(const FileOpRecord& record) {
  return std::string(FileOpKindName(record.Kind)) + " " + record.Target;
}

std::string PathOfFd(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace quillmar::testing::fsfault
