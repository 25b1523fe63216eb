// Receipt builders for the evidence package's tests: successful and failed
// tool calls, shell runs, edits, reads, todo lists and ledgers built of them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "base/json.h"
#include "evidence/ledger.h"
#include "evidence/records.h"

namespace quillmar::evidence::testing {

// A successful receipt of the tool with the given arguments.
inline Receipt Call(std::string tool, std::string args = "{}") {
  Receipt r;
  r.ToolName = std::move(tool);
  r.Args = std::move(args);
  r.Success = true;
  return r;
}

inline std::string CommandArgs(std::string_view command) {
  std::string args = "{\"command\":";
  base::AppendJsonString(args, command);
  return args + "}";
}

// A successful bash run of the command with some output.
inline Receipt Bash(std::string_view command, bool success = true) {
  Receipt r = Call("bash", CommandArgs(command));
  r.Command = std::string(command);
  r.Success = success;
  r.OutputBytes = 10;
  r.ExitCode = success ? 0 : 1;
  return r;
}

inline Receipt Edit(std::initializer_list<std::string> paths, bool success = true) {
  Receipt r = Call("edit_file", R"({"path":"x"})");
  r.Paths = paths;
  r.Write = true;
  r.Mutation = true;
  r.Success = success;
  return r;
}

inline Receipt ReadFile(std::initializer_list<std::string> paths,
                        std::string args = R"({"path":"x"})") {
  Receipt r = Call("read_file", std::move(args));
  r.Paths = paths;
  r.Read = true;
  r.OutputBytes = 100;
  return r;
}

inline Receipt Todos(std::vector<TodoItem> todos) {
  Receipt r = Call("todo_write");
  r.Todos = std::move(todos);
  return r;
}

inline Receipt CompleteStep(std::string step, std::string args = "{}", bool proof = true,
                            bool success = true) {
  Receipt r = Call("complete_step", std::move(args));
  r.Step = std::move(step);
  r.StepProof = proof;
  r.Success = success;
  return r;
}

inline std::unique_ptr<Ledger> LedgerOf(std::initializer_list<Receipt> receipts) {
  auto ledger = NewLedger();
  for (const Receipt& r : receipts) ledger->Record(r);
  return ledger;
}

}  // namespace quillmar::evidence::testing
