#include "evidence/records.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/json_object_reader.h"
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

namespace {

// Receipts and todo items take null as the zero value and refuse any other
// wrong type, naming the receipt's member: a wrong element of a list, or a
// wrong member of a nested record, fails the whole member.
constexpr base::JsonReadRules kReceiptRules{.Mismatch = base::JsonMismatchText::kFieldWrongType};

// Todo items come from models as often as from receipts: keys match without
// regard to case, and a null item is an empty one.
constexpr base::JsonReadRules kTodoItemRules{.Mismatch = base::JsonMismatchText::kFieldWrongType,
                                             .NullRecordIsEmpty = true,
                                             .EveryCaseBlindMatch = true};

constexpr auto kTodoItemJson =
    base::JsonFields<TodoItem>("todo item", base::JsonMember("content", &TodoItem::Content),
                               base::JsonMember("status", &TodoItem::Status),
                               base::JsonOmitEmpty("activeForm", &TodoItem::ActiveForm),
                               base::JsonOmitEmpty("level", &TodoItem::Level),
                               base::JsonOmitEmpty("step_id", &TodoItem::StepId));

base::Result<TodoItem> ReadTodoItem(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kTodoItemJson, kTodoItemRules);
}

void WriteTodoItem(base::JsonWriter& w, const TodoItem& item) {
  base::WriteJsonFields(w, item, kTodoItemJson);
}

// Every key written.
constexpr auto kTodoStepMatchJson =
    base::JsonFields<TodoStepMatch>("todo_step", base::JsonMember("Found", &TodoStepMatch::Found),
                                    base::JsonMember("Index", &TodoStepMatch::Index),
                                    base::JsonMember("Content", &TodoStepMatch::Content),
                                    base::JsonMember("Status", &TodoStepMatch::Status),
                                    base::JsonMember("ActiveForm", &TodoStepMatch::ActiveForm),
                                    base::JsonMember("StepID", &TodoStepMatch::StepId));

using SharedTodoStep = std::shared_ptr<const TodoStepMatch>;

}  // namespace

// A receipt without a todo step leaves the member out.
bool IsEmptyJson(const SharedTodoStep& step) { return step == nullptr; }

namespace {

void WriteTodoStep(base::JsonWriter& w, const SharedTodoStep& step) {
  base::WriteJsonFields(w, *step, kTodoStepMatchJson);
}

base::Result<SharedTodoStep> ReadTodoStep(const nlohmann::json& value) {
  base::Result<TodoStepMatch> step = base::ReadJsonRecord(value, kTodoStepMatchJson, kReceiptRules);
  if (!step) return base::Fail(std::move(step).error());
  return std::make_shared<const TodoStepMatch>(*std::move(step));
}

// Args is embedded verbatim.
constexpr auto kReceiptJson = base::JsonFields<Receipt>(
    "receipt", base::JsonMember("tool_name", &Receipt::ToolName),
    base::JsonOmitEmpty("args", &Receipt::Args, base::kJsonRaw),
    base::JsonOmitEmpty("profile", &Receipt::Profile),
    base::JsonMember("success", &Receipt::Success),
    base::JsonOmitEmpty("command", &Receipt::Command), base::JsonOmitEmpty("step", &Receipt::Step),
    base::JsonOmitEmpty("step_proof", &Receipt::StepProof),
    base::JsonOmitEmpty("todo_step", &Receipt::TodoStep,
                        base::JsonCodec<SharedTodoStep>{&WriteTodoStep, &ReadTodoStep}),
    base::JsonOmitEmpty("paths", &Receipt::Paths), base::JsonOmitEmpty("read", &Receipt::Read),
    base::JsonOmitEmpty("write", &Receipt::Write),
    base::JsonOmitEmpty("mutation", &Receipt::Mutation),
    base::JsonOmitEmpty("todos", &Receipt::Todos,
                        base::JsonCodec<TodoItem>{&WriteTodoItem, &ReadTodoItem}),
    base::JsonOmitEmpty("output_bytes", &Receipt::OutputBytes),
    base::JsonOmitEmpty("output_digest", &Receipt::OutputDigest),
    base::JsonMember("exit_code", &Receipt::ExitCode),
    base::JsonOmitEmpty("verification", &Receipt::Verification),
    base::JsonOmitEmpty("policy_floor", &Receipt::PolicyFloor));

}  // namespace

void WriteReceipt(base::JsonWriter& w, const Receipt& receipt) {
  base::WriteJsonFields(w, receipt, kReceiptJson);
}

base::Result<std::string> EncodeReceipt(const Receipt& receipt) {
  return base::MarshalJsonFields(receipt, kReceiptJson);
}

base::Result<Receipt> DecodeReceipt(const nlohmann::json& value, std::string_view text) {
  return base::ReadJsonRecord(value, text, kReceiptJson, kReceiptRules);
}

std::optional<std::vector<TodoItem>> DecodeTodoItems(const nlohmann::json& value) {
  std::vector<TodoItem> items;
  if (value.is_null()) return items;
  if (!value.is_array()) return std::nullopt;
  for (const auto& entry : value) {
    base::Result<TodoItem> item = ReadTodoItem(entry);
    if (!item) return std::nullopt;
    items.push_back(*std::move(item));
  }
  return items;
}

namespace {

// Strict readers for tool-call arguments: null is the zero value, any other
// wrong type refuses.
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

}  // namespace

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
