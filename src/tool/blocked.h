// Refusals. A tool that declines a call returns a BlockedError: the model
// reads its message, and the call is not counted as a failure of the tool.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace quillmar::tool {

// Every refusal message begins with this; the refusing code writes it.
inline constexpr std::string_view kBlockedPrefix = "blocked: ";

class BlockedError : public base::ErrorBase {
 public:
  explicit BlockedError(std::string message) : message_(std::move(message)) {}
  // The message unchanged.
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// A BlockedError carrying message, which should begin with kBlockedPrefix.
[[nodiscard]] base::Error Blocked(std::string message);

// The message of the first BlockedError anywhere in err's chain of causes.
std::optional<std::string> BlockedMessage(const base::Error& err);

}  // namespace quillmar::tool
