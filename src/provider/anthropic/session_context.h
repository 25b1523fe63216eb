// What the request encoder needs of host-generated session-context
// snapshots: finding a snapshot inside a user message's text and telling a
// whole snapshot from ordinary text. The session-context package owns the
// format; it installs its reader at start-up. Without one no text counts as
// a snapshot, so messages are sent as one text block and only the other
// prompt-cache marks are set.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::provider::anthropic {

struct SessionContextPart {
  std::string Text;
  bool SessionContext = false;  // this part is one whole snapshot
};

class SessionContextReader {
 public:
  virtual ~SessionContextReader() = default;
  // True only when text is exactly one valid snapshot.
  virtual bool Parse(std::string_view text) const = 0;
  // Ordered parts whose texts concatenate to text; none for empty text.
  virtual std::vector<SessionContextPart> SplitBlocks(std::string_view text) const = 0;
};

// Installs the process-wide reader (nullptr restores the default). Meant for
// start-up and tests.
void SetSessionContextReader(std::shared_ptr<const SessionContextReader> reader);
std::shared_ptr<const SessionContextReader> CurrentSessionContextReader();

}  // namespace quillmar::provider::anthropic
