// Exact byte spans of members inside already-validated JSON text, so that
// members carried as raw JSON keep their bytes when a record is read and
// written again, and a stream reader can pick one member's text out of an
// event without re-encoding it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quillmar::base {

struct RawMemberSpan {
  std::string_view QuotedKey;  // with its quotes and escapes
  std::string_view Value;
};
// Every member of an object text in order; empty when text is no object.
std::vector<RawMemberSpan> RawMembers(std::string_view object_text);
// True when a quoted key (as in RawMemberSpan) names key.
bool QuotedKeyEquals(std::string_view quoted_key, std::string_view key);

// The text of the last member named key of the object text (white space
// around the value excluded); nullopt when absent or text is no object.
std::optional<std::string_view> RawMember(std::string_view object_text, std::string_view key);
// The texts of the elements of an array text; empty when text is no array.
std::vector<std::string_view> RawElements(std::string_view array_text);

}  // namespace quillmar::base
