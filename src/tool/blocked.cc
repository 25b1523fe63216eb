#include "tool/blocked.h"

namespace quillmar::tool {

base::Error Blocked(std::string message) { return base::Make<BlockedError>(std::move(message)); }

std::optional<std::string> BlockedMessage(const base::Error& err) {
  const auto* blocked = base::As<BlockedError>(err);
  if (blocked == nullptr) return std::nullopt;
  return blocked->Message();
}

}  // namespace quillmar::tool
