// A one-pass tokenizer of HTML documents and fragments, for the HTML-to-text
// conversion: text, tags with their attributes, comments and doctypes, in
// document order, never failing on malformed input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::tool::web {

struct HtmlToken {
  enum class Kind { kText, kStartTag, kEndTag, kSelfClosingTag, kComment, kDoctype };
  Kind Type = Kind::kText;
  // Tags: the lower-cased name. Text: the text with character references
  // decoded (the raw text of "script", "style" and their kind as written).
  // Comments and doctypes: their inner text.
  std::string Data;
  // Lower-cased names, values with character references decoded.
  std::vector<std::pair<std::string, std::string>> Attributes;
};

class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view input) : input_(input) {}
  // The next token, or nullopt at the end of the input. A tag cut off by
  // the end of the input is dropped, as browsers drop it.
  std::optional<HtmlToken> Next();

 private:
  std::optional<HtmlToken> ReadTag(bool end_tag);
  HtmlToken ReadRawText();
  HtmlToken ReadUntil(std::string_view terminator, HtmlToken::Kind kind, size_t skip);

  std::string_view input_;
  size_t pos_ = 0;
  // Set after a start tag whose content is raw text, until its end tag.
  std::string raw_tag_;
};

}  // namespace quillmar::tool::web
