#include "evidence/records.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/path.h"
#include "base/text.h"

namespace quillmar::evidence {

std::string_view String(WriteScope scope) {
  switch (scope) {
    case WriteScope::kScratch:
      return "scratch";
    case WriteScope::kOutside:
      return "outside";
    default:
      return "workspace";
  }
}

void Receipt::ObserveOutput(std::string_view output) {
  std::string_view trimmed = base::TrimSpace(output);
  OutputBytes = static_cast<int64_t>(trimmed.size());
  if (trimmed.empty()) {
    OutputDigest.clear();
    return;
  }
  base::Sha256Digest digest = base::Sha256(trimmed);
  OutputDigest =
      base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::string EffectiveStatus(const TodoItem& item) {
  std::string status(base::TrimSpace(item.Status));
  return status.empty() ? "pending" : status;
}

// ---- JSON -----------------------------------------------------------------

nlohmann::ordered_json TodoItemJson(const TodoItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["content"] = item.Content;
  out["status"] = item.Status;
  if (!item.ActiveForm.empty()) out["activeForm"] = item.ActiveForm;
  if (item.Level != 0) out["level"] = item.Level;
  if (!item.StepId.empty()) out["step_id"] = item.StepId;
  return out;
}

nlohmann::ordered_json TodoStepMatchJson(const TodoStepMatch& match) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["Found"] = match.Found;
  out["Index"] = match.Index;
  out["Content"] = match.Content;
  out["Status"] = match.Status;
  out["ActiveForm"] = match.ActiveForm;
  out["StepID"] = match.StepId;
  return out;
}

nlohmann::ordered_json ReceiptJsonValue(const Receipt& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["tool_name"] = r.ToolName;
  if (!r.Args.empty()) out["args"] = base::RawJson(r.Args);
  if (!r.Profile.empty()) out["profile"] = r.Profile;
  out["success"] = r.Success;
  if (!r.Command.empty()) out["command"] = r.Command;
  if (!r.Step.empty()) out["step"] = r.Step;
  if (r.StepProof) out["step_proof"] = true;
  if (r.TodoStep) out["todo_step"] = TodoStepMatchJson(*r.TodoStep);
  if (!r.Paths.empty()) out["paths"] = r.Paths;
  if (r.Read) out["read"] = true;
  if (r.Write) out["write"] = true;
  if (r.Mutation) out["mutation"] = true;
  if (!r.Todos.empty()) {
    nlohmann::ordered_json todos = nlohmann::ordered_json::array();
    for (const TodoItem& item : r.Todos) todos.push_back(TodoItemJson(item));
    out["todos"] = std::move(todos);
  }
  if (r.OutputBytes != 0) out["output_bytes"] = r.OutputBytes;
  if (!r.OutputDigest.empty()) out["output_digest"] = r.OutputDigest;
  if (r.ExitCode) out["exit_code"] = *r.ExitCode;
  if (!r.Verification.empty()) out["verification"] = r.Verification;
  if (!r.PolicyFloor.empty()) out["policy_floor"] = r.PolicyFloor;
  return out;
}

base::Result<std::string> EncodeReceipt(const Receipt& receipt) {
  return base::EncodeJson(ReceiptJsonValue(receipt));
}

namespace {

// Strict readers: null is the zero value, any other wrong type refuses.
bool ReadString(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool ReadInt(const nlohmann::json& v, int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return false;
    }
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

bool ReadBool(const nlohmann::json& v, bool& out) {
  if (v.is_null()) {
    out = false;
    return true;
  }
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool ReadStrings(const nlohmann::json& v, std::vector<std::string>& out) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    std::string s;
    if (!ReadString(e, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

std::optional<TodoItem> DecodeTodoItem(const nlohmann::json& v) {
  TodoItem item;
  if (v.is_null()) return item;
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    bool ok = true;
    if (base::EqualFold(key, "content")) {
      ok = ReadString(value, item.Content);
    } else if (base::EqualFold(key, "status")) {
      ok = ReadString(value, item.Status);
    } else if (base::EqualFold(key, "activeForm")) {
      ok = ReadString(value, item.ActiveForm);
    } else if (base::EqualFold(key, "level")) {
      ok = ReadInt(value, item.Level);
    } else if (base::EqualFold(key, "step_id")) {
      ok = ReadString(value, item.StepId);
    }
    if (!ok) return std::nullopt;
  }
  return item;
}

}  // namespace

std::optional<std::vector<TodoItem>> DecodeTodoItems(const nlohmann::json& value) {
  std::vector<TodoItem> items;
  if (value.is_null()) return items;
  if (!value.is_array()) return std::nullopt;
  for (const auto& entry : value) {
    std::optional<TodoItem> item = DecodeTodoItem(entry);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

base::Result<Receipt> DecodeReceipt(const nlohmann::json& v) {
  if (!v.is_object()) return base::Failf("receipt: not a JSON object");
  Receipt r;
  auto bad = [](std::string_view key) { return base::Failf("receipt: field {}: wrong type", key); };
  for (const auto& [key, value] : v.items()) {
    bool ok = true;
    if (key == "tool_name") {
      ok = ReadString(value, r.ToolName);
    } else if (key == "args") {
      if (!value.is_null()) {
        auto text = base::EncodeJson(value);
        if (!text) return base::Fail(base::Wrap(text.error(), "receipt: args"));
        r.Args = *text;
      }
    } else if (key == "profile") {
      ok = ReadString(value, r.Profile);
    } else if (key == "success") {
      ok = ReadBool(value, r.Success);
    } else if (key == "command") {
      ok = ReadString(value, r.Command);
    } else if (key == "step") {
      ok = ReadString(value, r.Step);
    } else if (key == "step_proof") {
      ok = ReadBool(value, r.StepProof);
    } else if (key == "todo_step") {
      if (!value.is_null()) {
        if (!value.is_object()) return bad(key);
        TodoStepMatch m;
        for (const auto& [k, f] : value.items()) {
          bool fok = true;
          if (k == "Found")
            fok = ReadBool(f, m.Found);
          else if (k == "Index")
            fok = ReadInt(f, m.Index);
          else if (k == "Content")
            fok = ReadString(f, m.Content);
          else if (k == "Status")
            fok = ReadString(f, m.Status);
          else if (k == "ActiveForm")
            fok = ReadString(f, m.ActiveForm);
          else if (k == "StepID")
            fok = ReadString(f, m.StepId);
          if (!fok) return bad("todo_step");
        }
        r.TodoStep = std::make_shared<const TodoStepMatch>(std::move(m));
      }
    } else if (key == "paths") {
      ok = ReadStrings(value, r.Paths);
    } else if (key == "read") {
      ok = ReadBool(value, r.Read);
    } else if (key == "write") {
      ok = ReadBool(value, r.Write);
    } else if (key == "mutation") {
      ok = ReadBool(value, r.Mutation);
    } else if (key == "todos") {
      auto todos = DecodeTodoItems(value);
      if (!todos) return bad(key);
      r.Todos = std::move(*todos);
    } else if (key == "output_bytes") {
      ok = ReadInt(value, r.OutputBytes);
    } else if (key == "output_digest") {
      ok = ReadString(value, r.OutputDigest);
    } else if (key == "exit_code") {
      if (!value.is_null()) {
        int64_t code = 0;
        ok = ReadInt(value, code);
        if (ok) r.ExitCode = code;
      }
    } else if (key == "verification") {
      ok = ReadString(value, r.Verification);
    } else if (key == "policy_floor") {
      ok = ReadString(value, r.PolicyFloor);
    }
    if (!ok) return bad(key);
  }
  return r;
}

// ---- tool-call arguments --------------------------------------------------

std::optional<ArgMap> DecodeArgMap(std::string_view args) {
  auto parsed = base::ParseJson(args);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ArgMap out;
  for (auto& [key, value] : parsed->items()) out[key] = value;
  return out;
}

std::string StringField(const ArgMap& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end() || !it->second.is_string()) return "";
  return std::string(base::TrimSpace(it->second.get_ref<const std::string&>()));
}

std::optional<int64_t> IntField(const ArgMap& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  int64_t value = 0;
  if (!ReadInt(it->second, value)) return std::nullopt;
  return value;
}

std::vector<std::string> StringSliceField(const ArgMap& args, const std::string& key) {
  auto it = args.find(key);
  std::vector<std::string> out;
  if (it == args.end() || !ReadStrings(it->second, out)) return {};
  return out;
}

std::vector<TodoItem> TodoItemsField(const ArgMap& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end()) return {};
  auto todos = DecodeTodoItems(it->second);
  if (!todos) return {};
  return NormalizeTodos(*todos);
}

std::vector<TodoItem> NormalizeTodos(const std::vector<TodoItem>& todos) {
  std::vector<TodoItem> out = todos;
  for (TodoItem& item : out) {
    item.Content = std::string(base::TrimSpace(item.Content));
    item.Status = std::string(base::TrimSpace(item.Status));
    item.ActiveForm = std::string(base::TrimSpace(item.ActiveForm));
  }
  return out;
}

std::vector<std::string> ExtractPaths(const ArgMap& args) {
  std::vector<std::string> out;
  for (const char* key :
       {"path", "file_path", "notebook_path", "source_path", "destination_path"}) {
    std::string value = StringField(args, key);
    if (!value.empty()) out.push_back(std::move(value));
  }
  for (const char* key : {"paths", "file_paths"}) {
    for (std::string& value : StringSliceField(args, key)) out.push_back(std::move(value));
  }
  return out;
}

std::vector<std::string> ToolCallPaths(std::string_view args) {
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return {};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& path : ExtractPaths(*map)) {
    std::string trimmed(base::TrimSpace(path));
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// ---- path forms -----------------------------------------------------------

std::string NormalizePath(std::string_view path) {
  std::string text(base::TrimSpace(path));
  if (text.empty()) return "";
  std::replace(text.begin(), text.end(), '\\', '/');
  return base::ToLower(base::CleanPath(text));
}

std::vector<std::string> NormalizePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    std::string normalized = NormalizePath(path);
    if (!normalized.empty()) out.push_back(std::move(normalized));
  }
  return out;
}

namespace {

bool IsDriveRoot(std::string_view text) {
  return text.size() == 3 && base::IsAsciiAlpha(text[0]) && text[1] == ':' && text[2] == '/';
}

}  // namespace

std::string NormalizeRiskPath(std::string_view path) {
  std::string text(base::TrimSpace(path));
  if (text.empty()) return "";
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string cleaned = base::CleanPath(text);
  if (IsDriveRoot(text) && cleaned == text.substr(0, 2)) return cleaned + "/";
  return cleaned;
}

}  // namespace quillmar::evidence
