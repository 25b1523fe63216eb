// The error a language server answers a request with. Callers match it with
// base::As<RpcError> to read the code (such as content-modified retries).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace quillmar::lsp {

// The protocol's code for "content modified": the server was busy (often
// indexing) and the request may be sent again.
inline constexpr int64_t kContentModifiedCode = -32801;

class RpcError : public base::ErrorBase {
 public:
  RpcError(int64_t code, std::string message) : code_(code), message_(std::move(message)) {}
  // "lsp error <code>: <message>".
  std::string Message() const override;
  int64_t Code() const { return code_; }
  const std::string& Text() const { return message_; }

 private:
  int64_t code_;
  std::string message_;
};

}  // namespace quillmar::lsp
