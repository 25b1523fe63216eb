// The record of one file operation made through a FileOps, as the fault and
// power-cut implementations log them, so that a sweep can name the step it
// failed or cut before.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::testing::fsfault {

enum class FileOpKind {
  kOpen,
  kWrite,
  kFsync,
  kFdatasync,
  kFtruncate,
  kFchmod,
  kRename,
  kLink,
  kLinkOpenFile,
  kUnlink,
  kMkdir,
  kRmdir,
};

std::string_view FileOpKindName(FileOpKind kind);

struct FileOpRecord {
  FileOpKind Kind = FileOpKind::kOpen;
  // The path, "from -> to" for renames and links, or the file a descriptor
  // names.
  std::string Target;
};

// "rename /a -> /b"
std::string Describe(const FileOpRecord& record);

// The file an open descriptor names, for the log ("" when unknown).
std::string PathOfFd(int fd);

}  // namespace quillmar::testing::fsfault
