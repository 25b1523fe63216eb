// The JSON forms of the inbox records: blobs (compact), "manifest.json"
// (two-space indented, a final line feed) and the views handed to front
// ends. Keys are camelCase, in the order the records declare them; readers
// ignore keys they do not know.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "sessioninbox/records.h"

namespace quillmar::sessioninbox {

[[nodiscard]] base::Result<std::string> MarshalEnvelope(const PromptEnvelope& envelope);
[[nodiscard]] base::Result<PromptEnvelope> ParseEnvelope(std::string_view text);

// The file content of a manifest.
[[nodiscard]] base::Result<std::string> MarshalManifest(const Manifest& manifest);
// Reads a manifest without checking it (DecodeManifest does both).
[[nodiscard]] base::Result<Manifest> ParseManifest(std::string_view text);

[[nodiscard]] base::Result<std::string> MarshalSnapshot(const InboxSnapshot& snapshot);
[[nodiscard]] base::Result<std::string> MarshalReceipt(const InboxReceipt& receipt);

// Writes one invocation as it enters the request hash: name, args and
// display only.
void WriteStableInvocation(base::JsonWriter& w, const StructuredInvocation& invocation);

}  // namespace quillmar::sessioninbox
