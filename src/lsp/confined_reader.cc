#include "lsp/confined_reader.h"

#include "tool/builtin/encoded_text.h"

namespace quillmar::lsp {

ReadGate ConfinedReader(tool::builtin::ReadRules rules) {
  return [rules = std::move(rules)](const base::Context& ctx,
                                    const std::string& path) -> base::Result<std::string> {
    base::Result<std::string> real = tool::builtin::CheckRead(ctx, rules, path);
    if (!real) return std::unexpected(real.error());
    base::Result<tool::builtin::FileBytes> bytes = tool::builtin::ReadResolvedFileBytes(*real);
    if (!bytes) return std::unexpected(bytes.error());
    return std::move(bytes->Data);
  };
}

}  // namespace quillmar::lsp
