// A YAML document as a plain tree, the form front matter is read in. The tree
// keeps what the YAML reader saw: node kinds (aliases included), each
// scalar's text as written (numbers, booleans, dates and nulls stay text),
// mapping entries in document order. Parsing never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::frontmatter {

struct YamlNode {
  enum class NodeKind { kDocument, kMapping, kSequence, kScalar, kAlias };

  NodeKind Kind = NodeKind::kScalar;
  // A scalar's text without its quotes; empty for every other kind.
  std::string Value;
  // True for a quoted or block scalar, whose text is never a number, a truth
  // value or a null.
  bool Quoted = false;
  // 1-based line where the node starts.
  int Line = 0;
  // A document's single root; a sequence's items; a mapping's keys and
  // values alternating (key, value, key, value, ...).
  std::vector<YamlNode> Children;
};

// Parses the first YAML document of text. A text with no document (empty, or
// comments only) gives a document node without children. Syntax errors, and
// nesting too deep to read safely, are errors ("yaml: line 3: ...").
[[nodiscard]] base::Result<YamlNode> ParseYaml(std::string_view text);

// True for a plain scalar that YAML reads as null: empty, "~" or "null".
bool IsYamlNull(const YamlNode& node);

// "!!map", "!!seq", "!!str", "!!null", "!!alias", "!!doc": the kind of a node
// as YAML error texts name it.
std::string_view YamlKindName(const YamlNode& node);

}  // namespace quillmar::frontmatter
