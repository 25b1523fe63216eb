// Reading transcripts and event logs of the earlier session layout: the
// test for a transcript in message format, the copy that turns the earlier
// nested shape of tool calls into the flat one, and the reconstruction of a
// transcript from an earlier event log. Both readers stop at the first value
// that does not decode and keep what came before (a damaged tail).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fileutil/file_ops.h"
#include "transcript/message.h"

namespace quillmar::session::recovery {

using transcript::Message;

// The first 64 bytes, after leading blanks, tabs and line breaks, begin
// with {"role": (nothing between the brace and the key).
bool IsLegacyMessageFormat(const std::string& path);

// The JSON values of text one after another (white space between them is
// free), up to the first that does not decode or is cut short.
std::vector<std::string_view> SplitJsonValues(std::string_view text);

// One value of an earlier transcript in the current form: an assistant
// message whose tool calls all have the nested {"id", "function": {...}}
// shape gets flat calls and its members in sorted order; anything else is
// kept as it is. Compact JSON without the line feed.
[[nodiscard]] base::Result<std::string> TransformLegacyTranscriptValue(std::string_view value);

// Copies source to target with TransformLegacyTranscriptValue applied to
// each value, publishing the target whole and never over an existing file
// (an error matching base::kErrExist then). The copy goes through a
// temporary file in the target's folder that no failure leaves behind.
[[nodiscard]] base::Result<void> TransformAndCopyLegacyTranscript(
    const std::string& source, const std::string& target,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

// The messages an earlier event log records: user messages, final model
// answers with their tool calls, and tool results named after the call they
// answer.
[[nodiscard]] base::Result<std::vector<Message>> ReconstructLegacySession(
    const std::string& event_log);

}  // namespace quillmar::session::recovery
