// Turning the raw text of an executed tool call into the text the model sees:
// shell logs condensed, long texts cut to a head and a tail around a marker
// that says how to page the rest, and a text already shown in this turn
// replaced by a pointer to its first call. Whatever the model does not see
// whole stays beside it, so nothing is lost for paging.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "i18n/messages.h"

namespace quillmar::agent::batch {

// Results up to this many bytes reach the model unchanged.
inline constexpr size_t kMaxVisibleResultBytes = 32768;

// "tr-" and 24 lower-case hex digits of SHA-256(call id, a zero byte, output):
// the same output of the same call always gives the same reference.
std::string ToolResultRef(std::string_view call_id, std::string_view output);

// The marker placed between head and tail of a cut result; it names the
// call and tells the model how to page the whole of it.
std::string ToolOutputRecoveryMarker(std::string_view tool_name, std::string_view call_id,
                                     std::string_view result_ref, size_t full_bytes,
                                     size_t kept_bytes);

// The fingerprint table of one turn. Remember stores fingerprint for call_id
// when it is new and returns the call id stored before, if any. Parallel calls
// of a batch bound their results at the same time, so it must be safe to call
// from several tasks.
class FingerprintTable {
 public:
  virtual ~FingerprintTable() = default;
  virtual std::pair<std::string, bool> Remember(std::string_view fingerprint,
                                                std::string_view call_id) = 0;
};

// read_file's own bounding (pages with a continuation), given the text, the
// call id and the table of messages; returns the bounded text and the notice.
using ReadFileTruncator = std::function<std::pair<std::string, std::string>(
    std::string_view text, std::string_view call_id)>;

struct TruncatedOutput {
  std::string Text;
  // Empty when nothing was cut.
  std::string Notice;
};

struct BoundedResult {
  std::string Visible;
  // Empty when the text was not shortened.
  std::string Notice;
  // The raw text, kept for paging whenever Visible differs from it; empty
  // otherwise.
  std::string Raw;
};

class ResultBounder {
 public:
  // messages is the active table of the user's language; fingerprints may be
  // null (nothing is then de-duplicated); read_file may be empty, in which
  // case read_file results are cut like any other tool's.
  ResultBounder(const i18n::Messages& messages, FingerprintTable* fingerprints,
                ReadFileTruncator read_file = {});

  BoundedResult Bound(std::string_view raw, std::string_view tool_name,
                      std::string_view call_id) const;

  TruncatedOutput Truncate(std::string_view text, std::string_view tool_name,
                           std::string_view call_id) const;

  // candidate, or the pointer to the call that first produced raw this turn.
  std::string Dedupe(std::string_view call_id, std::string_view raw,
                     std::string candidate) const;

 private:
  const i18n::Messages& messages_;
  FingerprintTable* fingerprints_;
  ReadFileTruncator read_file_;
};

}  // namespace quillmar::agent::batch
