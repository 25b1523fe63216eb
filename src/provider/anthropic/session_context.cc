#include "provider/anthropic/session_context.h"

#include <atomic>

namespace quillmar::provider::anthropic {

namespace {

// Knows no snapshot format: every text is one ordinary part.
class PlainTextReader : public SessionContextReader {
 public:
  bool Parse(std::string_view) const override { return false; }
  std::vector<SessionContextPart> SplitBlocks(std::string_view text) const override {
    if (text.empty()) return {};
    return {SessionContextPart{std::string(text), false}};
  }
};

std::shared_ptr<const SessionContextReader> DefaultReader() {
  static const auto kReader = std::make_shared<const PlainTextReader>();
  return kReader;
}

std::atomic<std::shared_ptr<const SessionContextReader>>& Slot() {
  static std::atomic<std::shared_ptr<const SessionContextReader>> slot{DefaultReader()};
  return slot;
}

}  // namespace

void SetSessionContextReader(std::shared_ptr<const SessionContextReader> reader) {
  Slot().store(reader ? std::move(reader) : DefaultReader());
}

std::shared_ptr<const SessionContextReader> CurrentSessionContextReader() { return Slot().load(); }

}  // namespace quillmar::provider::anthropic
