// "todo_write": the model keeps its task list for the current work. Each
// call sends the whole list; the tool checks it (well-formed items, serial
// order, stable step ids, continuity with the current list) and answers with
// a count. It keeps nothing: an accepted list becomes current through the
// receipt the pipeline records for the call.
#pragma once

#include <string>
#include <string_view>

#include "tool/tool.h"

namespace quillmar::tool::builtin {

class TodoWrite : public Tool {
 public:
  std::string Description() const override;
  // "Todos updated: N total — ..." or the first rule the list breaks.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "todo_write"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
};

}  // namespace quillmar::tool::builtin
