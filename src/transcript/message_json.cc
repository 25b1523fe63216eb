// The JSON form of Message and its nested records, by the field lists of
// message_json_fields.h (keys in list order, "omitted when empty" keys left
// out, raw members copied verbatim).
#include <string>

#include "transcript/message.h"
#include "transcript/message_json_fields.h"

namespace quillmar::transcript {

base::Result<std::string> MarshalMessage(const Message& message) {
  return base::MarshalJsonFields(message, kMessageJson);
}
base::Result<std::string> MarshalToolCall(const ToolCall& call) {
  return base::MarshalJsonFields(call, kToolCallJson);
}
base::Result<std::string> MarshalProtocolRecoveryRecord(const ProtocolRecoveryRecord& record) {
  return base::MarshalJsonFields(record, kProtocolRecoveryRecordJson);
}
base::Result<std::string> MarshalServerSearchCall(const ServerSearchCall& call) {
  return base::MarshalJsonFields(call, kServerSearchCallJson);
}

base::Result<Message> UnmarshalMessage(std::string_view json) {
  return base::ParseJsonRecord(json, kMessageJson);
}
base::Result<ToolCall> UnmarshalToolCall(std::string_view json) {
  return base::ParseJsonRecord(json, kToolCallJson);
}
base::Result<ProtocolRecoveryRecord> UnmarshalProtocolRecoveryRecord(std::string_view json) {
  return base::ParseJsonRecord(json, kProtocolRecoveryRecordJson);
}

}  // namespace quillmar::transcript
