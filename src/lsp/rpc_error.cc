#include "lsp/rpc_error.h"

#include <fmt/format.h>

namespace quillmar::lsp {

std::string RpcError::Message() const { return fmt::format("lsp error {}: {}", code_, message_); }

}  // namespace quillmar::lsp
