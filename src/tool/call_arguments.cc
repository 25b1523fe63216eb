#include "tool/builtin/call_args.h"

#include <atomic>

#include "base/json.h"

namespace quillmar::tool::builtin {
namespace {

std::atomic<uint64_t> parses{0};

}  // namespace

namespace detail {
uint64_t CallArgParsesForTesting() { return parses.load(std::memory_order_relaxed); }
}  // namespace detail

base::JsonReadRules CallArgRules() {
  base::JsonReadRules rules;
  rules.Mismatch = base::JsonMismatchText::kUnmarshal;
  rules.NullRecordIsEmpty = true;
  rules.CaseBlindKeys = true;
  return rules;
}

base::Result<void> ReadCallArgs(std::string_view args, std::string_view record,
                                const std::function<void(base::JsonObjectReader&)>& fill) {
  parses.fetch_add(1, std::memory_order_relaxed);
  base::Result<nlohmann::json> parsed = base::ParseJson(args);
  if (!parsed) return base::Fail(parsed.error());
  base::JsonObjectReader reader(*parsed, args, record, CallArgRules());
  fill(reader);
  return reader.Status();
}

}  // namespace quillmar::tool::builtin
