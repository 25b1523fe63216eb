#include "sessioninbox/frozen_refs.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "sessioninbox/ids.h"

namespace quillmar::sessioninbox {

MaterializedRefs MaterializeRefs(const std::vector<RefSnapshot>& refs) {
  MaterializedRefs out;
  for (const RefSnapshot& ref : refs) {
    if (ref.Kind == "clean_git") {
      out.StaleReason = fmt::format("legacy clean-git reference {} requires refresh", ref.Path);
      return out;
    }
    if (!ref.ContentSha.empty() && base::Sha256Hex(ref.Content) != ref.ContentSha) {
      out.StaleReason = fmt::format("checksum mismatch for frozen ref {}", ref.Path);
      return out;
    }
    out.Contents[FirstNonEmpty({ref.DisplayPath, ref.Path})] = ref.Content;
  }
  return out;
}

std::string ApplyFrozenRefs(std::string_view submit_text,
                            const std::map<std::string, std::string>& contents) {
  if (contents.empty()) return std::string(submit_text);
  std::string out(submit_text);
  out += "\n\n<!-- frozen inbox references (enqueue-time snapshot) -->\n";
  for (const auto& [key, content] : contents) {
    out += "\n### @";
    out += key;
    out += "\n```\n";
    out += content;
    out += "\n```\n";
  }
  return out;
}

}  // namespace quillmar::sessioninbox
