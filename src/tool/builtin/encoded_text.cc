#include "tool/builtin/encoded_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/transcode.h"
#include "tool/builtin/beneath.h"

namespace quillmar::tool::builtin {

namespace enc = fileutil::encoding;

base::Result<FileBytes> ReadRegularFileBytes(std::string_view path) {
  auto real = RealPath(path);
  if (!real) return base::Fail(real.error());
  return ReadResolvedFileBytes(*real);
}

base::Result<FileBytes> ReadResolvedFileBytes(std::string_view real_path) {
  std::string_view path = real_path;
  if (!base::IsAbsPath(path)) {
    return base::Fail(base::Errorf("{} is not an absolute path", std::string(path)));
  }
  auto rel = base::RelPath("/", path);
  if (!rel) return base::Fail(rel.error());
  auto fd = OpenRegularFileBeneath("/", *rel);
  if (!fd) return base::Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", std::string(path)));
  FileBytes out;
  out.Mode = st.st_mode & 0777;
  std::string& data = out.Data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd->Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", std::string(path)));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return out;
}

base::Result<std::string> ReadRegularFile(std::string_view path) {
  auto bytes = ReadRegularFileBytes(path);
  if (!bytes) return base::Fail(bytes.error());
  return std::move(bytes->Data);
}

EncodedText DecodeText(std::string data) {
  EncodedText out;
  out.Kind = enc::Detect(data);
  if (out.Kind == enc::kKindUnknown) {
    out.Text = std::move(data);  // written back byte for byte
    return out;
  }
  if (auto exact = enc::DecodeExact(data, out.Kind)) {
    out.Text = std::move(*exact);
  } else {
    out.Text = enc::Decode(data, out.Kind);
    out.Exact = false;
  }
  return out;
}

base::Result<EncodedText> ReadFileEncoded(std::string_view path) {
  auto data = ReadRegularFile(path);
  if (!data) return base::Fail(data.error());
  return DecodeText(std::move(*data));
}

base::Result<std::string> EncodeForWrite(std::string_view text, enc::Kind kind) {
  auto bytes = enc::EncodeExact(text, kind);
  if (!bytes) {
    return base::Fail(
        base::Wrapf(bytes.error(), "cannot write the text as {}", enc::KindName(kind)));
  }
  return bytes;
}

base::Result<void> WriteFileEncoded(const WriteTarget& target, std::string_view text,
                                    enc::Kind kind) {
  auto bytes = EncodeForWrite(text, kind);
  if (!bytes) return base::Fail(bytes.error());
  return ReplaceFileBeneath(target.Root, target.Rel, *bytes, 0644, false);
}

}  // namespace quillmar::tool::builtin
