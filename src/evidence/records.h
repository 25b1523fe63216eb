// The records every part of the evidence package shares: the receipt of one
// executed tool call, todo items and step matches, the write scope of a path,
// readers of single fields of a tool call's JSON arguments, and the two path
// forms (one for comparisons and receipts, one for risk and target keys).
// Everything here is a value or a pure function; nothing fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillmar::base {
class JsonWriter;
}  // namespace quillmar::base

namespace quillmar::evidence {

// One entry of a task list, as todo_write writes it.
struct TodoItem {
  std::string Content;
  std::string Status;      // "pending", "in_progress" or "completed"
  std::string ActiveForm;  // wording shown while the item is current
  int64_t Level = 0;       // 0 phase, 1 sub-step of the nearest phase above
  std::string StepId;

  bool operator==(const TodoItem&) const = default;
};

// The result of resolving a reference to one todo item; Index is 1-based.
struct TodoStepMatch {
  bool Found = false;
  int64_t Index = 0;
  std::string Content;
  std::string Status;
  std::string ActiveForm;
  std::string StepId;

  bool operator==(const TodoStepMatch&) const = default;
};

// Where a write lands.
enum class WriteScope : uint8_t { kWorkspace = 0, kScratch = 1, kOutside = 2 };
std::string_view String(WriteScope scope);

// One executed tool call.
struct Receipt {
  uint64_t Sequence = 0;  // from 1, assigned by the ledger; not serialised
  std::string ToolName;
  std::string Args;  // raw JSON as the caller passed it
  std::string Profile;
  bool Success = false;
  std::string Command;
  std::string Step;
  bool StepProof = false;
  std::shared_ptr<const TodoStepMatch> TodoStep;
  std::vector<std::string> Paths;
  bool Read = false;
  bool Write = false;
  bool Mutation = false;
  WriteScope DeliveryScope = WriteScope::kWorkspace;  // not serialised
  std::vector<TodoItem> Todos;
  int64_t OutputBytes = 0;
  std::string OutputDigest;
  std::optional<int64_t> ExitCode;
  std::string Verification;
  std::string PolicyFloor;
  // Where the receipt's work ran in the ledger that holds it, when that is
  // before its own position: a merged child's receipts ran after the
  // parent's receipt at Place - 1, a background command from its start at
  // Place. -1: at its own position. Not serialised.
  int64_t Place = -1;

  // Sets OutputBytes and OutputDigest from the trimmed output.
  void ObserveOutput(std::string_view output);
};

// Trimmed effective status: "" reads as "pending".
std::string EffectiveStatus(const TodoItem& item);

// ---- JSON -----------------------------------------------------------------

// The receipt's JSON object, Args embedded verbatim; a todo item is
// {"content","status","activeForm"?,"level"?,"step_id"?} and the todo step
// {"Found","Index","Content","Status","ActiveForm","StepID"}, every key
// written. Args that is not valid JSON fails w.
void WriteReceipt(base::JsonWriter& w, const Receipt& receipt);
// Fails only when Args is not valid JSON.
[[nodiscard]] base::Result<std::string> EncodeReceipt(const Receipt& receipt);
// The receipt of WriteReceipt's object; unknown keys are ignored and a member
// of the wrong type is an error naming it ("receipt: field paths: wrong
// type"), a nested one included. text is the exact JSON text of value, so
// that Args keeps the caller's bytes (a re-encoding would sort its keys and
// change the action signature that repeats are detected by).
[[nodiscard]] base::Result<Receipt> DecodeReceipt(const nlohmann::json& value,
                                                  std::string_view text);
// A todo list from a JSON array of objects; keys match without regard to
// letter case. nullopt when the value has another shape.
std::optional<std::vector<TodoItem>> DecodeTodoItems(const nlohmann::json& value);

// ---- tool-call arguments --------------------------------------------------

// A tool call's arguments decoded as a JSON object: key -> value.
using ArgMap = std::map<std::string, nlohmann::json>;
// nullopt when the text is not a JSON object.
std::optional<ArgMap> DecodeArgMap(std::string_view args);

// The trimmed string under key; "" when missing or not a string.
std::string StringField(const ArgMap& args, const std::string& key);
// nullopt when the key is missing or its value is not an integer.
std::optional<int64_t> IntField(const ArgMap& args, const std::string& key);
// The list of strings under key; empty when missing or of another shape.
std::vector<std::string> StringSliceField(const ArgMap& args, const std::string& key);
// The todo list under key, normalised; empty when missing or of another shape.
std::vector<TodoItem> TodoItemsField(const ArgMap& args, const std::string& key);
// The items with content, status and active form trimmed.
std::vector<TodoItem> NormalizeTodos(const std::vector<TodoItem>& todos);

// The paths named by the arguments, untrimmed list entries and duplicates kept.
std::vector<std::string> ExtractPaths(const ArgMap& args);
// The named paths trimmed, blanks dropped, each once, in order.
std::vector<std::string> ToolCallPaths(std::string_view args);

// ---- path forms -----------------------------------------------------------

// The comparison form: trimmed, cleaned, lower-cased; "" stays "".
std::string NormalizePath(std::string_view path);
// Each path in comparison form, blanks dropped, order and repeats kept.
std::vector<std::string> NormalizePaths(const std::vector<std::string>& paths);
// The slash form of risk and target keys.
std::string NormalizeRiskPath(std::string_view path);

}  // namespace quillmar::evidence
