#include "provider/payload_json.h"

#include "base/json.h"

namespace quillmar::provider {

namespace {

// nlohmann's text is "[json.exception.parse_error.101] parse error at line 1,
// column 6: syntax error while parsing value - ..."; keep what follows the
// bracketed id.
std::string CleanMessage(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return "invalid JSON: " + std::string(what);
}

}  // namespace

base::Result<nlohmann::json> ParsePayloadJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // Strings holding invalid UTF-8 are not syntax errors here: the shared
    // parser repairs them. Anything else it rejects too.
    if (base::Result<nlohmann::json> repaired = base::ParseJson(text)) return repaired;
    // nlohmann counts the end of input as one more byte read; its byte is
    // the 1-based position of the offending character.
    size_t offset = e.byte > text.size() ? text.size() : (e.byte == 0 ? 0 : e.byte - 1);
    return base::Fail(base::Make<JsonSyntaxError>(CleanMessage(e.what()), offset));
  } catch (const std::exception& e) {
    return base::Fail(base::Make<JsonSyntaxError>(CleanMessage(e.what()), 0));
  }
}

}  // namespace quillmar::provider
