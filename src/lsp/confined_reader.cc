#include "lsp/confined_reader.h"

#include "workspace/regular_file.h"

namespace quillmar::lsp {

ReadGate ConfinedReader(workspace::ReadRules rules) {
  return [rules = std::move(rules)](const base::Context& ctx,
                                    const std::string& path) -> base::Result<std::string> {
    base::Result<std::string> real = workspace::CheckRead(ctx, rules, path);
    if (!real) return base::Fail(real.error());
    base::Result<workspace::FileBytes> bytes = workspace::ReadResolvedFileBytes(*real);
    if (!bytes) return base::Fail(bytes.error());
    if (auto linked = workspace::CheckOpenedRead(rules, bytes->Status, path); !linked) {
      return base::Fail(linked.error());
    }
    return std::move(bytes->Data);
  };
}

}  // namespace quillmar::lsp
