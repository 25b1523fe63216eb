#include "tool/builtin/encoded_text.h"

#include <sys/stat.h>

#include "base/path.h"
#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/transcode.h"
#include "workspace/beneath.h"
#include "workspace/handle.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {

namespace enc = fileutil::encoding;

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
  return WriteFileBytes(target, *bytes);
}

base::Result<void> WriteFileBytes(const WriteTarget& target, std::string_view bytes) {
  workspace::Step("write");
  if (target.Handle) return target.Handle->Replace(bytes, 0644);
  return workspace::ReplaceFileBeneath(target.Root, target.Rel, bytes, 0644, false);
}

}  // namespace quillmar::tool::builtin
