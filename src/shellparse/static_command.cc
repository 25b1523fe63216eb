// Static simple commands: a line that is exactly one command whose words are
// all literal text.

#include <string>
#include <utility>

#include "base/ascii.h"
#include "shellparse/bash.h"
#include "shellparse/parser.h"

namespace quillmar::shellparse {

namespace {

base::Error StaticReject(StaticRejectReason reason, std::string detail = {}) {
  return base::Make<StaticRejectError>(reason, std::move(detail));
}

// 2>&1 exactly: operator >&, descriptor 2, target 1.
bool IsStderrToStdout(const Redirect& redir) {
  if (redir.Op != RedirOp::kDupOut || !redir.Fd || redir.Fd->Text != "2") return false;
  std::optional<std::string> target = StaticWord(&redir.Target);
  return target && *target == "1";
}

base::Result<bool> StaticRedirections(const Stmt& stmt, bool allow_stderr_to_stdout) {
  if (stmt.Redirs.empty()) return false;
  if (!allow_stderr_to_stdout || stmt.Redirs.size() > 1 || !IsStderrToStdout(stmt.Redirs[0])) {
    return base::Fail(StaticReject(kRejectRedirection));
  }
  return true;
}

base::Result<std::vector<std::string>> StaticAssignments(const Command& cmd,
                                                         bool allow_assignments) {
  std::vector<std::string> out;
  if (cmd.Assigns.empty()) return out;
  if (!allow_assignments) return base::Fail(StaticReject(kRejectAssignment));
  for (const Assign& assign : cmd.Assigns) {
    if (assign.Append || assign.Naked || assign.Name.empty() || assign.HasIndex || assign.Array) {
      return base::Fail(StaticReject(kRejectAssignment));
    }
    std::string value;
    if (assign.Value) {
      std::optional<std::string> static_value = StaticWord(&*assign.Value);
      if (!static_value) return base::Fail(StaticReject(kRejectExpansion));
      value = std::move(*static_value);
    }
    out.push_back(assign.Name + "=" + value);
  }
  return out;
}

std::string StaticFieldsMessage(const base::Error& err) {
  const auto* reject = base::As<StaticRejectError>(err);
  if (reject == nullptr) return err.Message();
  StaticRejectReason reason = reject->Reason();
  if (reason == kRejectParseError) {
    return reject->Detail().empty() ? std::string(kRejectParseError) : reject->Detail();
  }
  if (reason == kRejectHereDocument || reason == kRejectExpansion) return std::string(reason);
  return std::string(kRejectControlSyntax);
}

}  // namespace

base::Result<File> ParseBash(std::string_view command) { return Parse(command); }

bool HasHereDoc(const File* file) {
  if (file == nullptr) return false;
  bool found = false;
  Walk(*file, [&](const Node& node) {
    if (auto* redir = std::get_if<const Redirect*>(&node); redir && (*redir)->Heredoc) {
      found = true;
      return WalkAction::kStop;
    }
    return WalkAction::kDescend;
  });
  return found;
}

base::Result<StaticCommand> ParseStaticCommand(std::string_view command, bool allow_assignments,
                                               bool allow_stderr_to_stdout) {
  StaticCommand result;
  if (base::TrimAsciiSpace(command).empty()) return result;
  base::Result<std::shared_ptr<const File>> file = ParseBashShared(command);
  if (!file) return base::Fail(StaticReject(kRejectParseError, file.error().Message()));
  if (HasHereDoc(file->get())) return base::Fail(StaticReject(kRejectHereDocument));
  if ((*file)->Stmts.size() != 1) return base::Fail(StaticReject(kRejectControlSyntax));
  const Stmt& stmt = *(*file)->Stmts[0];
  if (stmt.Negated || stmt.Background || stmt.Coprocess || stmt.Disown ||
      stmt.Cmd.Kind != CommandKind::kSimple) {
    return base::Fail(StaticReject(kRejectControlSyntax));
  }
  base::Result<bool> stderr_to_stdout = StaticRedirections(stmt, allow_stderr_to_stdout);
  if (!stderr_to_stdout) return base::Fail(stderr_to_stdout.error());
  result.StderrToStdout = *stderr_to_stdout;
  base::Result<std::vector<std::string>> assignments =
      StaticAssignments(stmt.Cmd, allow_assignments);
  if (!assignments) return base::Fail(assignments.error());
  result.Assignments = std::move(*assignments);
  for (const Word& arg : stmt.Cmd.Args) {
    std::optional<std::string> value = StaticWord(&arg);
    if (!value) return base::Fail(StaticReject(kRejectExpansion));
    result.Fields.push_back(std::move(*value));
  }
  if (!result.Assignments.empty() && result.Fields.empty()) {
    return base::Fail(StaticReject(kRejectAssignment, "shell assignment without command"));
  }
  return result;
}

StaticFieldsResult StaticFields(std::string_view command) {
  base::Result<StaticCommand> parsed = ParseStaticCommand(command, false, false);
  if (!parsed) return StaticFieldsResult{{}, StaticFieldsMessage(parsed.error())};
  return StaticFieldsResult{std::move(parsed->Fields), {}};
}

bool ContainsShellSyntax(std::string_view command) {
  return !base::TrimAsciiSpace(command).empty() && !StaticFields(command).Reason.empty();
}

}  // namespace quillmar::shellparse
