// Fuzzes the string tokenizer against the tree parser: the input is the
// text after an opening quote. Whatever the tokenizer reads with repairs
// the parser must read the same; whatever it refuses outright the parser
// must refuse; and reading without repairs either agrees or names one of
// the two faults the parser repairs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_string.h"

namespace {

using namespace quillmar::base;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "string tokenizer broke: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string replaced;
  const JsonStringEnd lenient = ReadJsonString(text, 0, &replaced, JsonRepair::kReplace);
  const JsonStringEnd checked = ReadJsonString(text, 0, nullptr, JsonRepair::kReplace);
  Check(checked.Pos == lenient.Pos && checked.Fault == lenient.Fault,
        "checking alone ends elsewhere than decoding");
  Check(lenient.Pos <= text.size(), "ended past the text");
  if (lenient.Fault != JsonStringFault::kNone) {
    Check(lenient.Fault != JsonStringFault::kLoneSurrogate &&
              lenient.Fault != JsonStringFault::kBadUtf8,
          "a repairable fault was reported while repairing");
    Check(!ParseJson("\"" + std::string(text)).has_value(), "refused a string the parser takes");
    return 0;
  }
  Result<nlohmann::json> tree = ParseJson("\"" + std::string(text.substr(0, lenient.Pos)));
  Check(tree.has_value() && tree->is_string(), "took a string the parser refuses");
  Check(tree->get<std::string>() == replaced, "read a string other than the parser's");

  std::string strict;
  const JsonStringEnd refused = ReadJsonString(text, 0, &strict);
  if (refused.Fault == JsonStringFault::kNone) {
    Check(refused.Pos == lenient.Pos && strict == replaced, "the strict reading differs");
  } else {
    Check(refused.Fault == JsonStringFault::kLoneSurrogate ||
              refused.Fault == JsonStringFault::kBadUtf8,
          "refused without repairs what it took with them");
  }
  return 0;
}
