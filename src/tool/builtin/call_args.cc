#include "tool/builtin/call_args.h"

#include "base/json.h"

namespace quillmar::tool::builtin {

base::JsonReadRules CallArgRules() {
  base::JsonReadRules rules;
  rules.Mismatch = base::JsonMismatchText::kUnmarshal;
  rules.NullRecordIsEmpty = true;
  rules.CaseBlindKeys = true;
  return rules;
}

base::Result<void> ReadCallArgs(std::string_view args, std::string_view record,
                                const std::function<void(base::JsonObjectReader&)>& fill) {
  base::Result<nlohmann::json> parsed = base::ParseJson(args);
  if (!parsed) return base::Fail(parsed.error());
  base::JsonObjectReader reader(*parsed, args, record, CallArgRules());
  fill(reader);
  return reader.Status();
}

}  // namespace quillmar::tool::builtin
