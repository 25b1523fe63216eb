#include "sessioninbox/envelope.h"

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/inbox_json.h"

namespace quillmar::sessioninbox {

namespace {

void Trim(std::string& text) { text = std::string(base::TrimSpace(text)); }

}  // namespace

void NormalizeEnvelope(PromptEnvelope& envelope) {
  Trim(envelope.DisplayText);
  Trim(envelope.RawText);
  Trim(envelope.SubmitText);
  Trim(envelope.Format);
  Trim(envelope.IdempotencyKey);
  Trim(envelope.Source);
}

bool HasInvocation(const PromptEnvelope& envelope) {
  return envelope.Invocation.has_value() || !envelope.Invocations.empty();
}

void CompleteEnqueueEnvelope(PromptEnvelope& envelope) {
  NormalizeEnvelope(envelope);
  if (HasInvocation(envelope)) return;
  if (envelope.SubmitText.empty()) {
    envelope.SubmitText = FirstNonEmpty({envelope.RawText, envelope.DisplayText});
  }
  if (envelope.DisplayText.empty()) envelope.DisplayText = envelope.SubmitText;
  if (envelope.RawText.empty()) envelope.RawText = envelope.SubmitText;
}

base::Result<EncodedBlob> EncodeEnvelope(const PromptEnvelope& envelope) {
  base::Result<std::string> bytes = MarshalEnvelope(envelope);
  if (!bytes) return base::Fail(bytes.error());
  EncodedBlob blob;
  blob.Checksum = base::Sha256Hex(*bytes);
  blob.Size = static_cast<std::int64_t>(bytes->size());
  blob.Bytes = std::move(*bytes);
  return blob;
}

base::Result<std::string> IdempotencyRequestHash(const PromptEnvelope& envelope) {
  std::vector<StructuredInvocation> invocations = envelope.Invocations;
  if (invocations.empty() && envelope.Invocation) invocations.push_back(*envelope.Invocation);
  std::stable_sort(invocations.begin(), invocations.end(),
                   [](const StructuredInvocation& a, const StructuredInvocation& b) {
                     return a.Offset < b.Offset;
                   });
  base::JsonWriter w;
  w.BeginObject();
  w.Field("displayText", envelope.DisplayText);
  w.Field("rawText", envelope.RawText);
  w.Field("submitText", envelope.SubmitText);
  if (!invocations.empty()) {
    w.Key("invocations").BeginArray();
    for (const StructuredInvocation& invocation : invocations) {
      WriteStableInvocation(w, invocation);
    }
    w.EndArray();
  }
  w.FieldOmitEmpty("format", envelope.Format);
  w.FieldOmitEmpty("attachments", envelope.Attachments);
  w.FieldOmitEmpty("explicitRefs", envelope.ExplicitRefs);
  w.FieldOmitEmpty("source", envelope.Source);
  w.FieldOmitEmpty("extra", envelope.Extra);
  w.EndObject();
  base::Result<std::string> text = w.Finish();
  if (!text) return base::Fail(text.error());
  return base::Sha256Hex(*text);
}

}  // namespace quillmar::sessioninbox
