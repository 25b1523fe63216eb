// The "code_index" tool: a light outline of the declarations in one source
// file or a directory tree, or declaration candidates found by name. Go files
// are read by the Go declaration reader; C, C++, C#, Java, Kotlin, Python,
// Rust, JavaScript and TypeScript files line by line against fixed patterns.
// Nothing is cached: every call walks and reads the files afresh, bounded
// by a file count, a file size and a line length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/tool_set.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

// Files a call reads at most; a walk that keeps this many stops there.
inline constexpr size_t kCodeIndexMaxFiles = 2000;
// Larger files contribute nothing.
inline constexpr int64_t kCodeIndexMaxFileBytes = 1 << 20;
// A line this long (or longer) makes its file contribute nothing.
inline constexpr size_t kCodeIndexMaxLineBytes = 65536;

// One declaration found.
struct CodeSymbol {
  std::string Name;
  std::string Kind;  // lower case: "func", "method", "class", ...
  std::string File;  // the display path
  int Line = 0;
  std::string Parent;  // a Go method's receiver type, else empty
  std::string Signature;

  bool operator==(const CodeSymbol&) const = default;
};

class CodeIndex : public Tool, public WorkspaceBound {
 public:
  struct Fields {
    // Relative paths resolve against it and are shown relative to it; may
    // be empty.
    std::string WorkDir;
    // Forbidden read roots (real paths) and the rest of the read rules.
    ReadRules Rules;
  };

  CodeIndex() = default;
  explicit CodeIndex(Fields fields) : f_(std::move(fields)) {}

  std::string Name() const override { return "code_index"; }
  bool ReadOnly() const override { return true; }
  std::string Description() const override;
  std::string Schema() const override;
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;

 private:
  Fields f_;
};

namespace detail {
// The symbols of one file's text, as the file's extension has it read
// (display is the path shown). An unsupported extension gives none.
std::vector<CodeSymbol> CodeSymbolsOf(std::string_view display, std::string_view extension,
                                      std::string_view text);
// The text from the last "." that no "/" or "\" follows; empty when none.
std::string_view CodeIndexExtension(std::string_view path);
}  // namespace detail

}  // namespace quillmar::tool::builtin
