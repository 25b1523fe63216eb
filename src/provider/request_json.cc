// The JSON form of the tools a request offers.
#include "base/json.h"
#include "base/json_object_reader.h"
#include "provider/request.h"

namespace quillmar::provider {

using base::JsonObjectReader;
using base::JsonWriter;
using Json = nlohmann::json;

base::Result<std::string> MarshalToolSchema(const ToolSchema& t) {
  JsonWriter w;
  w.BeginObject().Field("name", t.Name).Field("description", t.Description);
  // A schema that was never set is written as null.
  w.RawField("parameters", t.Parameters);
  w.FieldOmitEmpty("deferred", t.Deferred)
      .FieldOmitEmpty("strict", t.Strict)
      .FieldOmitEmpty("namespace", t.Namespace)
      .EndObject();
  return w.Finish();
}

base::Result<ToolSchema> UnmarshalToolSchema(std::string_view json) {
  return base::DecodeJsonText<ToolSchema>(json,
                                          [](const Json& v, std::string_view raw, ToolSchema& t) {
                                            JsonObjectReader r(v, raw, "ToolSchema");
                                            r.Str("name", t.Name);
                                            r.Str("description", t.Description);
                                            r.Raw("parameters", t.Parameters);
                                            r.Bool("deferred", t.Deferred);
                                            r.Bool("strict", t.Strict);
                                            r.Str("namespace", t.Namespace);
                                            return r.Status();
                                          });
}

}  // namespace quillmar::provider
