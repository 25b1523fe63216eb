// Fuzzes the decoding of delta events in their usual layout against the
// general one-pass decoding and the tree: the input's lines are payloads.
// Whatever the layout match takes, the general pass must take the same
// way, and the tree must read the same index, type and text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "provider/anthropic/delta_event.h"
#include "provider/payload_json.h"

namespace {

using namespace quillmar::provider;
using namespace quillmar::provider::anthropic::detail;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "delta decoding broke: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view payload = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    int64_t common_index = -7;
    DeltaFields common;
    if (!DecodeCommonDelta(payload, common_index, common)) continue;
    int64_t index = -7;
    DeltaFields general;
    std::string type_room;
    Check(FastDecodeDelta(payload, index, general, type_room),
          "the layout match took an event the general pass refuses");
    Check(index == common_index && general.Type == common.Type && general.Text == common.Text &&
              general.Thinking == common.Thinking && general.PartialJson == common.PartialJson &&
              general.Signature == common.Signature,
          "the layout match and the general pass disagree");

    auto parsed = ParsePayloadJson(payload);
    Check(parsed.has_value(), "the layout match took a payload the tree parser refuses");
    const nlohmann::json& event = *parsed;
    Check(event.value("type", "") == "content_block_delta", "the tree reads another type");
    Check(event["index"].is_number_integer() && event["index"].get<int64_t>() == common_index,
          "the tree reads another index");
    const nlohmann::json& delta = event["delta"];
    Check(delta.value("type", "") == common.Type, "the tree reads another delta type");
    std::string text =
        delta.value("text", "") + delta.value("thinking", "") + delta.value("partial_json", "");
    Check(text == std::string(common.Text) + std::string(common.Thinking) + common.PartialJson,
          "the tree reads another text");
  }
  return 0;
}
