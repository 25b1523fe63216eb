// libFuzzer target: the parser and the analyses built on it, on arbitrary
// bytes. Beyond not crashing, every node of an accepted line must lie inside
// the text, and the analyses must agree with the parser on what it accepted.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shellparse/bash.h"
#include "shellparse/parser.h"

namespace {

using namespace quillmar::shellparse;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool InText(size_t pos, size_t end, size_t size) {
  return pos != kNoPos && end != kNoPos && pos <= end && end <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmar::base::Result<File> file = Parse(text);
  if (file) {
    Walk(*file, [&](const Node& node) {
      if (auto* stmt = std::get_if<const Stmt*>(&node)) {
        Require(InText((*stmt)->Pos, (*stmt)->End, size));
      } else if (auto* part = std::get_if<const WordPart*>(&node)) {
        Require(InText((*part)->Pos, (*part)->End, size));
      } else if (auto* redir = std::get_if<const Redirect*>(&node)) {
        Require(InText((*redir)->OpPos, (*redir)->End, size));
      }
      return WalkAction::kDescend;
    });
    for (const auto& stmt : file->Stmts) {
      for (const Word& arg : stmt->Cmd.Args) {
        Word copy;
        for (const WordPart& part : arg.Parts) {
          if (part.Kind == PartKind::kLiteral || part.Kind == PartKind::kSingleQuoted) {
            copy.Parts.push_back(WordPart{part.Kind, part.Pos, part.End, part.Text});
          }
        }
        SplitBraces(copy);
        (void)StaticWord(&copy);
      }
    }
  } else {
    Require(!AnalyzeApprovalFeatures(text).has_value());
  }
  (void)StaticFields(text);
  (void)ContainsUnquotedGlob(text);
  (void)CanMaskEarlierFailure(text);
  std::optional<TopLevelSplit> split = SplitTopLevel(text);
  if (split && !file) Require(split->Segments.empty());
  return 0;
}
