#include "provider/anthropic/delta_event.h"

#include "provider/json_cursor.h"

namespace quillmar::provider::anthropic::detail {

bool FastDecodeDelta(std::string_view payload, int64_t& index, DeltaFields& delta,
                     std::string& type_room) {
  JsonCursor c(payload);
  if (c.Peek() != JsonCursor::Kind::kObject) return false;
  unsigned seen = 0;
  std::string_view type;
  bool delta_seen = false;
  bool read = c.ObjectOrNull([&](std::string_view key) {
    if (key == "type") return c.Once(seen, 0) && c.StringViewOrNull(type, type_room);
    if (key == "index") return c.Once(seen, 1) && c.IntOrNull(index);
    if (key == "delta") {
      if (!c.Once(seen, 2) || c.Peek() != JsonCursor::Kind::kObject) return false;
      delta_seen = true;
      unsigned inner = 0;
      // Keys compared one by one against constants, which compile to a
      // few word compares each.
      return c.ObjectOrNull([&](std::string_view k) {
        if (k == "type") return c.Once(inner, 0) && c.StringViewOrNull(delta.Type, delta.Room[0]);
        if (k == "text") return c.Once(inner, 1) && c.StringViewOrNull(delta.Text, delta.Room[1]);
        if (k == "thinking") {
          return c.Once(inner, 2) && c.StringViewOrNull(delta.Thinking, delta.Room[2]);
        }
        if (k == "signature") return c.Once(inner, 3) && c.StringOrNull(delta.Signature);
        if (k == "partial_json") return c.Once(inner, 4) && c.StringOrNull(delta.PartialJson);
        if (k == "stop_reason") {
          std::string ignored;
          return c.Once(inner, 5) && c.StringOrNull(ignored);
        }
        return c.Skip();
      });
    }
    if (key == "message" || key == "content_block" || key == "usage" || key == "error") {
      return c.Peek() == JsonCursor::Kind::kNull && c.Null();
    }
    return c.Skip();
  });
  return read && c.AtEnd() && delta_seen && type == "content_block_delta";
}

}  // namespace quillmar::provider::anthropic::detail
