// Preparing a prompt body for the inbox: trimming and completing its texts,
// encoding it as its blob, and the request hash by which a repeated request
// with the same idempotency key is recognised.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "sessioninbox/records.h"

namespace quillmar::sessioninbox {

// Trims the display, raw and submit texts, the format, the key and the
// source; nothing else changes.
void NormalizeEnvelope(PromptEnvelope& envelope);

// Normalises, then, for a body without invocations, fills an empty submit
// text from the raw or display text and empty display and raw texts from
// the submit text.
void CompleteEnqueueEnvelope(PromptEnvelope& envelope);

bool HasInvocation(const PromptEnvelope& envelope);

// A body as stored: its compact JSON, that text's SHA-256 hex and length.
struct EncodedBlob {
  std::string Bytes;
  std::string Checksum;
  std::int64_t Size = 0;
};
[[nodiscard]] base::Result<EncodedBlob> EncodeEnvelope(const PromptEnvelope& envelope);

// SHA-256 hex of what a request asked for: its texts, invocations (by
// offset, without kinds), format, attachments, explicit references, source
// and extra metadata. Intent, key and frozen references are left out. The
// value is stored in manifests, so its encoding never changes.
[[nodiscard]] base::Result<std::string> IdempotencyRequestHash(const PromptEnvelope& envelope);

}  // namespace quillmar::sessioninbox
