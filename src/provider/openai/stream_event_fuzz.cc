// Fuzzes the one-pass decoding of chat-completions events against the tree
// decoder: the input's lines are the payloads of one stream, decoded in turn
// with the runs of members remembered from event to event. Whatever one
// pass takes must decode the same with the tree, and remembering runs must
// never change what an event decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "provider/openai/stream_event.h"
#include "provider/payload_json.h"

namespace {

using namespace quillmar::provider;
using namespace quillmar::provider::openai::detail;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "one-pass chat decoding broke: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  SkippedRuns runs;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view payload = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    StreamEvent alone;
    bool alone_ok = FastDecodeEvent(payload, alone);
    StreamEvent remembered;
    bool remembered_ok = FastDecodeEvent(payload, remembered, &runs);
    Check(alone_ok == remembered_ok, "remembered runs changed whether an event decodes");
    if (!alone_ok) continue;
    Check(alone == remembered, "remembered runs changed what an event says");
    auto parsed = ParsePayloadJson(payload);
    Check(parsed.has_value(), "one pass took a payload the tree parser refuses");
    StreamEvent tree;
    Check(DecodeEvent(*parsed, tree).has_value(), "one pass took an event the tree refuses");
    Check(tree == alone, "the two decoders disagree");
  }
  return 0;
}
