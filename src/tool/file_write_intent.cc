#include "tool/file_write_intent.h"

#include "base/json.h"

namespace quillmar::tool {
namespace {

// Reads one member into out; false when it is there with the wrong type.
template <class T>
bool ReadMember(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->template get<T>();
  return true;
}

}  // namespace

std::string_view WriteVerificationName(WriteVerification verification) {
  switch (verification) {
    case WriteVerification::kSatisfied:
      return "satisfied";
    case WriteVerification::kUnchanged:
      return "unchanged";
    case WriteVerification::kConflict:
      return "conflict";
    case WriteVerification::kUnknown:
      break;
  }
  return "unknown";
}

base::Result<std::string> EncodeWriteIntent(const FileWriteIntent& intent) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("version", intent.Version)
      .Field("path", intent.Path)
      .Field("host", intent.Host)
      .FieldOmitEmpty("transport_id", intent.TransportId)
      .Field("route", intent.Route)
      .Field("resolved_path", intent.ResolvedPath)
      .Field("before", intent.Before)
      .Field("after", intent.After)
      .Field("encoding", intent.Encoding)
      .Field("existed", intent.Existed)
      .EndObject();
  return w.Finish();
}

DecodedWriteIntent DecodeWriteIntent(std::string_view json) {
  DecodedWriteIntent decoded;
  decoded.Intent.Version = 0;
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed || !parsed->is_object()) return decoded;
  const nlohmann::json& object = *parsed;
  FileWriteIntent& intent = decoded.Intent;
  bool ok = ReadMember(object, "version", intent.Version);
  ok = ReadMember(object, "path", intent.Path) && ok;
  ok = ReadMember(object, "host", intent.Host) && ok;
  ok = ReadMember(object, "transport_id", intent.TransportId) && ok;
  ok = ReadMember(object, "route", intent.Route) && ok;
  ok = ReadMember(object, "resolved_path", intent.ResolvedPath) && ok;
  ok = ReadMember(object, "before", intent.Before) && ok;
  ok = ReadMember(object, "after", intent.After) && ok;
  ok = ReadMember(object, "encoding", intent.Encoding) && ok;
  ok = ReadMember(object, "existed", intent.Existed) && ok;
  decoded.Usable = ok && intent.Version == kFileWriteIntentVersion && !intent.Path.empty() &&
                   !intent.Host.empty() && !intent.After.empty();
  return decoded;
}

}  // namespace quillmar::tool
