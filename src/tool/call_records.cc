#include "tool/call_records.h"

#include "base/json.h"

namespace quillmar::tool {

base::Result<std::string> EncodeCompressResult(const CompressResult& result) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("status", result.Status)
      .Field("direction", result.Direction)
      .Field("anchor", result.Anchor)
      .Field("messages", result.Messages)
      .Field("source_tokens", result.SourceTokens)
      .Field("projection_tokens", result.ProjectionTokens)
      .Field("mode", result.Mode)
      .Field("reason", result.Reason)
      .EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeCapabilityArgumentContract(
    const CapabilityArgumentContract& contract) {
  base::JsonWriter w;
  w.BeginObject()
      .RawField("input_schema", contract.Schema)
      .RawFieldOmitEmpty("call_example", contract.Example)
      .EndObject();
  return w.Finish();
}

}  // namespace quillmar::tool
