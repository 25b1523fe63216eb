// Separates the YAML front matter of a Markdown document (a block between a
// first line "---" and the next line "---") from its body, and reads the
// block as a flat map of lower-case keys to texts. Skill, command, memory and
// output-style files are read this way.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillmar::frontmatter {

struct RawSplit {
  // True when the document opens a block and closes it.
  bool HasFrontMatter = false;
  // The lines between the two "---" lines, joined with "\n".
  std::string FrontMatter;
  // The text after the closing line; the whole text when there is no block.
  // Line ends are "\n" in both.
  std::string Body;
};

// Turns "\r\n" into "\n" and finds the block: the first line, trimmed, is
// "---" and a later line, trimmed, is "---". An opening line without a
// closing one stays part of the body.
RawSplit SplitRaw(std::string_view text);

struct SplitResult {
  // Keys trimmed and lower-cased; values always text. Nested mappings are
  // flattened into the same map under their own keys; lists become their
  // non-empty items joined with ", " ("[" ... "]" for "argument-hint"). A
  // later key overwrites an earlier one. Empty when there is no block, the
  // block is blank, is not valid YAML or is not a mapping.
  std::map<std::string, std::string> Fields;
  std::string Body;
};

SplitResult Split(std::string_view text);

}  // namespace quillmar::frontmatter
