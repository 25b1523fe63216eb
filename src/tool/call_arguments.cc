#include "tool/call_arguments.h"

#include <atomic>

#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace quillmar::tool {
namespace {

std::atomic<uint64_t> parses{0};

// The recent parses, newest first.
class ParseCache {
 public:
  base::Result<std::shared_ptr<const ParsedArguments>> Get(std::string_view text) {
    {
      base::MutexLock lock(mutex_);
      for (const auto& [kept, parsed] : recent_) {
        if (kept == text) return parsed;
      }
    }
    parses.fetch_add(1, std::memory_order_relaxed);
    auto parsed = std::make_shared<ParsedArguments>();
    base::Result<nlohmann::json> value = base::ParseJsonKeepingNumbers(text, parsed->Numbers);
    if (!value) return base::Fail(value.error());
    parsed->Value = std::move(*value);
    base::MutexLock lock(mutex_);
    recent_.emplace_front(std::string(text), parsed);
    if (recent_.size() > kKept) recent_.pop_back();
    return std::shared_ptr<const ParsedArguments>(std::move(parsed));
  }

 private:
  static constexpr size_t kKept = 4;
  base::Mutex mutex_;
  std::deque<std::pair<std::string, std::shared_ptr<const ParsedArguments>>> recent_
      GUARDED_BY(mutex_);
};

}  // namespace

namespace detail {
uint64_t CallArgParsesForTesting() { return parses.load(std::memory_order_relaxed); }
}  // namespace detail

base::Result<std::shared_ptr<const ParsedArguments>> ParseArguments(std::string_view args) {
  static auto* cache = new ParseCache();
  return cache->Get(base::TrimSpace(args));
}

base::JsonReadRules CallArgRules() {
  base::JsonReadRules rules;
  rules.Mismatch = base::JsonMismatchText::kUnmarshal;
  rules.NullRecordIsEmpty = true;
  rules.CaseBlindKeys = true;
  return rules;
}

base::Result<void> ReadCallArgs(std::string_view args, std::string_view record,
                                const std::function<void(base::JsonObjectReader&)>& fill) {
  base::Result<std::shared_ptr<const ParsedArguments>> parsed = ParseArguments(args);
  if (!parsed) return base::Fail(parsed.error());
  base::JsonObjectReader reader((*parsed)->Value, base::TrimSpace(args), record, CallArgRules());
  fill(reader);
  return reader.Status();
}

}  // namespace quillmar::tool
