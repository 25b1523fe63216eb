// The "content_block_delta" events of a Messages stream, most of its
// events, decoded straight from the payload text without a JSON tree; the
// reader decodes whatever these leave with the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "provider/json_cursor.h"

namespace quillmar::provider::anthropic::detail {

// The members of a "content_block_delta" event's delta that the reader
// uses; "" for absent ones. The type and texts are views into the event, or
// into Room where one read in one pass needed unescaping: they are compared
// or copied once, into a chunk.
struct DeltaFields {
  std::string_view Type;
  std::string_view Text;
  std::string_view Thinking;
  std::string Signature;
  std::string PartialJson;
  std::string Room[3];  // for Type, Text and Thinking
};

// A "content_block_delta" event read in one pass over its text: its index
// and delta. False for every other event and wherever the tree decoder
// might answer otherwise (a member of a type the tree path refuses, a key
// read twice, text the cursor does not take); the tree decides those.
// type_room is the caller's room for an event type that needs unescaping.
bool FastDecodeDelta(std::string_view payload, int64_t& index, DeltaFields& delta,
                     std::string& type_room);

// The same for a delta in the layout vendors send nearly every delta in,
// the same bytes but for the index and the text:
//   {"type":"content_block_delta","index":N,"delta":{"type":T,K:"..."}}
// with T a text, thinking or input JSON delta and K its text's member. The
// layout is matched with a few compares and only the text is read with the
// cursor. False, with nothing decided, for any other layout. Inline, as the
// reader calls it for most events.
[[gnu::always_inline]] inline bool DecodeCommonDelta(std::string_view payload, int64_t& index,
                                                     DeltaFields& delta) {
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kDelta = R"(,"delta":{"type":")";
  if (!payload.starts_with(kHead)) return false;
  size_t pos = kHead.size();
  // A plain integer: no sign, no leading zero, short enough for any reading.
  size_t first = pos;
  int64_t value = 0;
  while (pos < payload.size() && pos - first < 18 && payload[pos] >= '0' && payload[pos] <= '9') {
    value = value * 10 + (payload[pos] - '0');
    ++pos;
  }
  // A longer number is left with a digit where kDelta must start.
  if (pos == first || (payload[first] == '0' && pos - first > 1)) return false;
  std::string_view rest = payload.substr(pos);
  if (!rest.starts_with(kDelta)) return false;
  rest.remove_prefix(kDelta.size());
  // The type, and the member after it that holds the delta's text.
  struct Layout {
    std::string_view Type;
    std::string_view Lead;  // from the type's text to the quote that opens the member's
  };
  static constexpr Layout kLayouts[] = {
      {"text_delta", R"(text_delta","text":")"},
      {"thinking_delta", R"(thinking_delta","thinking":")"},
      {"input_json_delta", R"(input_json_delta","partial_json":")"},
  };
  size_t kind = 0;
  while (kind < std::size(kLayouts) && !rest.starts_with(kLayouts[kind].Lead)) ++kind;
  if (kind == std::size(kLayouts)) return false;
  // The cursor starts at the opening quote.
  JsonCursor c(payload, payload.size() - rest.size() + kLayouts[kind].Lead.size() - 1);
  std::string_view text;
  bool read = false;
  if (kind == 2) {
    read = c.String(delta.PartialJson);
  } else {
    read = c.StringViewOrNull(text, delta.Room[kind + 1]);
  }
  if (!read || payload.substr(c.Offset()) != "}}") return false;
  delta.Type = kLayouts[kind].Type;
  if (kind == 0) delta.Text = text;
  if (kind == 1) delta.Thinking = text;
  index = value;
  return true;
}

}  // namespace quillmar::provider::anthropic::detail
