#include "sessioninbox/inbox_json.h"

#include <openssl/evp.h>

#include <utility>

#include "base/json_fields.h"

namespace quillmar::sessioninbox {

namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;
using base::Result;

// ---- value codings ------------------------------------------------------

void WriteStringMap(base::JsonWriter& w, const std::map<std::string, std::string>& map) {
  w.BeginObject();
  for (const auto& [key, value] : map) w.Key(key).String(value);
  w.EndObject();
}

Result<std::map<std::string, std::string>> ReadStringMap(const nlohmann::json& value) {
  std::map<std::string, std::string> out;
  if (value.is_null()) return out;
  if (!value.is_object())
    return base::Failf("want an object of strings, got {}", value.type_name());
  for (const auto& [key, element] : value.items()) {
    if (element.is_null()) continue;
    if (!element.is_string())
      return base::Failf("{}: want a string, got {}", key, element.type_name());
    out[key] = element.get<std::string>();
  }
  return out;
}

constexpr base::JsonCodec<std::map<std::string, std::string>> kStringMapJson{&WriteStringMap,
                                                                             &ReadStringMap};

// Byte strings as standard padded Base64.
void WriteBase64(base::JsonWriter& w, const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  w.String(out);
}

Result<std::string> ReadBase64(const nlohmann::json& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return base::Failf("want base64 text, got {}", value.type_name());
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() % 4 != 0) return base::Failf("illegal base64 data: length {}", text.size());
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return base::Failf("illegal base64 data");
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

constexpr base::JsonCodec<std::string> kBase64Json{&WriteBase64, &ReadBase64};

// ---- records ------------------------------------------------------------

constexpr auto kInvocationJson = JsonFields<StructuredInvocation>(
    "StructuredInvocation", JsonOmitEmpty("name", &StructuredInvocation::Name),
    JsonOmitEmpty("kind", &StructuredInvocation::Kind),
    JsonOmitEmpty("offset", &StructuredInvocation::Offset),
    JsonOmitEmpty("args", &StructuredInvocation::Args, kStringMapJson),
    JsonOmitEmpty("display", &StructuredInvocation::Display));

constexpr auto kRefSnapshotJson = JsonFields<RefSnapshot>(
    "RefSnapshot", JsonMember("kind", &RefSnapshot::Kind),
    JsonOmitEmpty("path", &RefSnapshot::Path),
    JsonOmitEmpty("displayPath", &RefSnapshot::DisplayPath),
    JsonOmitEmpty("repoIdentity", &RefSnapshot::RepoIdentity),
    JsonOmitEmpty("commit", &RefSnapshot::Commit),
    JsonOmitEmpty("rangeStart", &RefSnapshot::RangeStart),
    JsonOmitEmpty("rangeEnd", &RefSnapshot::RangeEnd),
    JsonOmitEmpty("content", &RefSnapshot::Content, kBase64Json),
    JsonOmitEmpty("contentSha", &RefSnapshot::ContentSha),
    JsonOmitEmpty("truncated", &RefSnapshot::Truncated),
    JsonOmitEmpty("server", &RefSnapshot::Server), JsonOmitEmpty("uri", &RefSnapshot::Uri));

constexpr auto kEnvelopeJson = JsonFields<PromptEnvelope>(
    "PromptEnvelope", JsonMember("displayText", &PromptEnvelope::DisplayText),
    JsonMember("rawText", &PromptEnvelope::RawText),
    JsonMember("submitText", &PromptEnvelope::SubmitText),
    JsonOmitEmpty("invocation", &PromptEnvelope::Invocation, kInvocationJson),
    JsonOmitEmpty("invocations", &PromptEnvelope::Invocations, kInvocationJson),
    JsonOmitEmpty("format", &PromptEnvelope::Format),
    JsonOmitEmpty("attachments", &PromptEnvelope::Attachments),
    JsonOmitEmpty("refs", &PromptEnvelope::Refs, kRefSnapshotJson),
    JsonOmitEmpty("frozenRefBlock", &PromptEnvelope::FrozenRefBlock),
    JsonOmitEmpty("frozenImages", &PromptEnvelope::FrozenImages),
    JsonOmitEmpty("referenceErrors", &PromptEnvelope::ReferenceErrors),
    JsonOmitEmpty("explicitRefs", &PromptEnvelope::ExplicitRefs),
    JsonOmitEmpty("idempotencyKey", &PromptEnvelope::IdempotencyKey),
    JsonOmitEmpty("source", &PromptEnvelope::Source),
    JsonOmitEmpty("extra", &PromptEnvelope::Extra, kStringMapJson));

constexpr auto kRefSummaryJson = JsonFields<RefSummary>(
    "RefSummary", JsonMember("kind", &RefSummary::Kind), JsonOmitEmpty("path", &RefSummary::Path),
    JsonOmitEmpty("commit", &RefSummary::Commit), JsonOmitEmpty("bytes", &RefSummary::Bytes),
    JsonOmitEmpty("preview", &RefSummary::Preview));

constexpr auto kItemJson = JsonFields<InboxItemMeta>(
    "InboxItemMeta", JsonMember("id", &InboxItemMeta::Id),
    JsonOmitEmpty("sessionId", &InboxItemMeta::SessionId),
    JsonMember("intent", &InboxItemMeta::Intent), JsonMember("state", &InboxItemMeta::State),
    JsonMember("revision", &InboxItemMeta::Revision),
    JsonOmitEmpty("blobName", &InboxItemMeta::BlobName),
    JsonOmitEmpty("source", &InboxItemMeta::Source),
    JsonMember("createdAt", &InboxItemMeta::CreatedAt),
    JsonMember("updatedAt", &InboxItemMeta::UpdatedAt),
    JsonMember("preview", &InboxItemMeta::Preview),
    JsonMember("byteSize", &InboxItemMeta::ByteSize),
    JsonMember("checksum", &InboxItemMeta::Checksum),
    JsonOmitEmpty("idempotencyKey", &InboxItemMeta::IdempotencyKey),
    JsonOmitEmpty("refs", &InboxItemMeta::Refs, kRefSummaryJson),
    JsonOmitEmpty("blockReason", &InboxItemMeta::BlockReason),
    JsonOmitEmpty("runId", &InboxItemMeta::RunId));

constexpr auto kReceiptRecordJson = JsonFields<IdempotencyReceipt>(
    "idempotencyReceipt", JsonMember("itemId", &IdempotencyReceipt::ItemId),
    JsonMember("requestHash", &IdempotencyReceipt::RequestHash),
    JsonMember("disposition", &IdempotencyReceipt::Disposition),
    JsonMember("completedAt", &IdempotencyReceipt::CompletedAt));

void WriteReceiptMap(base::JsonWriter& w, const std::map<std::string, IdempotencyReceipt>& map) {
  w.BeginObject();
  for (const auto& [key, receipt] : map) {
    w.Key(key);
    base::WriteJsonFields(w, receipt, kReceiptRecordJson);
  }
  w.EndObject();
}

Result<std::map<std::string, IdempotencyReceipt>> ReadReceiptMap(const nlohmann::json& value) {
  std::map<std::string, IdempotencyReceipt> out;
  if (value.is_null()) return out;
  if (!value.is_object()) return base::Failf("receipts: want an object, got {}", value.type_name());
  for (const auto& [key, element] : value.items()) {
    Result<IdempotencyReceipt> receipt = base::ReadJsonRecord(element, kReceiptRecordJson);
    if (!receipt) return base::Fail(base::Wrapf(receipt.error(), "receipts {}", key));
    out[key] = std::move(*receipt);
  }
  return out;
}

constexpr base::JsonCodec<std::map<std::string, IdempotencyReceipt>> kReceiptMapJson{
    &WriteReceiptMap, &ReadReceiptMap};

constexpr auto kManifestJson = JsonFields<Manifest>(
    "manifest", JsonMember("schemaVersion", &Manifest::SchemaVersion),
    JsonMember("revision", &Manifest::Revision), JsonOmitEmpty("runId", &Manifest::RunId),
    JsonMember("paused", &Manifest::Paused), JsonMember("recovered", &Manifest::Recovered),
    JsonOmitEmpty("recoveredCount", &Manifest::RecoveredCount),
    JsonMember("items", &Manifest::Items, kItemJson),
    JsonOmitEmpty("idempotency", &Manifest::Idempotency, kStringMapJson),
    JsonOmitEmpty("idempotencyHashes", &Manifest::IdempotencyHashes, kStringMapJson),
    JsonOmitEmpty("receipts", &Manifest::Receipts, kReceiptMapJson),
    JsonMember("updatedAt", &Manifest::UpdatedAt));

constexpr auto kCapacityJson = JsonFields<Capacity>(
    "Capacity", JsonMember("items", &Capacity::Items), JsonMember("maxItems", &Capacity::MaxItems),
    JsonMember("bytes", &Capacity::Bytes), JsonMember("maxBytes", &Capacity::MaxBytes),
    JsonMember("maxItemBytes", &Capacity::MaxItemBytes));

}  // namespace

Result<std::string> MarshalEnvelope(const PromptEnvelope& envelope) {
  return base::MarshalJsonFields(envelope, kEnvelopeJson);
}

Result<PromptEnvelope> ParseEnvelope(std::string_view text) {
  return base::ParseJsonRecord(text, kEnvelopeJson);
}

Result<std::string> MarshalManifest(const Manifest& manifest) {
  base::JsonWriter w(base::JsonOptions{.Indent = "  "});
  base::WriteJsonFields(w, manifest, kManifestJson);
  Result<std::string> text = w.Finish();
  if (!text) return text;
  *text += '\n';
  return text;
}

Result<Manifest> ParseManifest(std::string_view text) {
  return base::ParseJsonRecord(text, kManifestJson);
}

Result<std::string> MarshalSnapshot(const InboxSnapshot& snapshot) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("schemaVersion", snapshot.SchemaVersion);
  w.Field("revision", snapshot.Revision);
  w.Field("paused", snapshot.Paused);
  w.Field("recovered", snapshot.Recovered);
  w.FieldOmitEmpty("recoveredCount", snapshot.RecoveredCount);
  w.FieldOmitEmpty("readonly", snapshot.Readonly);
  w.FieldOmitEmpty("runId", snapshot.RunId);
  w.FieldOmitEmpty("sessionPath", snapshot.SessionPath);
  w.Key("items");
  if (snapshot.Items.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const InboxItemMeta& item : snapshot.Items) base::WriteJsonFields(w, item, kItemJson);
    w.EndArray();
  }
  w.Key("capacity");
  base::WriteJsonFields(w, snapshot.Capacity, kCapacityJson);
  w.EndObject();
  return w.Finish();
}

Result<std::string> MarshalReceipt(const InboxReceipt& receipt) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("itemId", receipt.ItemId);
  w.Field("disposition", receipt.Disposition);
  w.Field("position", receipt.Position);
  w.Field("paused", receipt.Paused);
  w.Key("capacity");
  base::WriteJsonFields(w, receipt.Capacity, kCapacityJson);
  w.FieldOmitEmpty("idempotent", receipt.Idempotent);
  w.EndObject();
  return w.Finish();
}

void WriteStableInvocation(base::JsonWriter& w, const StructuredInvocation& invocation) {
  w.BeginObject();
  w.FieldOmitEmpty("name", invocation.Name);
  if (!invocation.Args.empty()) {
    w.Key("args");
    WriteStringMap(w, invocation.Args);
  }
  w.FieldOmitEmpty("display", invocation.Display);
  w.EndObject();
}

}  // namespace quillmar::sessioninbox
