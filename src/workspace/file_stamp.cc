#include "workspace/file_stamp.h"

namespace quillmar::workspace {
namespace {

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   Nanos(st.st_mtim),
                   Nanos(st.st_ctim),
                   static_cast<uint32_t>(st.st_mode & 07777)};
}

}  // namespace quillmar::workspace
