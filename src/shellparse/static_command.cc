// Static simple commands: a line that is exactly one command whose words are
// all literal text.

#include <string>
#include <utility>

#include "base/ascii.h"
#include "shellparse/bash.h"
#include "shellparse/parser.h"

namespace quillmar::shellparse {

namespace {

base::Error staticReject(StaticRejectReason reason, std::string detail = {}) {
  return base::Make<StaticRejectError>(reason, std::move(detail));
}

// 2>&1 exactly: operator >&, descriptor 2, target 1.
bool isStderrToStdout(const Redirect& redir) {
  if (redir.op != RedirOp::kDupOut || !redir.fd || redir.fd->text != "2") return false;
  std::optional<std::string> target = StaticWord(&redir.target);
  return target && *target == "1";
}

base::Result<bool> staticRedirections(const Stmt& stmt, bool allow_stderr_to_stdout) {
  if (stmt.redirs.empty()) return false;
  if (!allow_stderr_to_stdout || stmt.redirs.size() > 1 || !isStderrToStdout(stmt.redirs[0])) {
    return base::Fail(staticReject(kRejectRedirection));
  }
  return true;
}

base::Result<std::vector<std::string>> staticAssignments(const Command& cmd,
                                                         bool allow_assignments) {
  std::vector<std::string> out;
  if (cmd.assigns.empty()) return out;
  if (!allow_assignments) return base::Fail(staticReject(kRejectAssignment));
  for (const Assign& assign : cmd.assigns) {
    if (assign.append || assign.naked || assign.name.empty() || assign.has_index || assign.array) {
      return base::Fail(staticReject(kRejectAssignment));
    }
    std::string value;
    if (assign.value) {
      std::optional<std::string> static_value = StaticWord(&*assign.value);
      if (!static_value) return base::Fail(staticReject(kRejectExpansion));
      value = std::move(*static_value);
    }
    out.push_back(assign.name + "=" + value);
  }
  return out;
}

std::string staticFieldsMessage(const base::Error& err) {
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
    if (auto* redir = std::get_if<const Redirect*>(&node); redir && (*redir)->heredoc) {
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
  base::Result<File> file = ParseBash(command);
  if (!file) return base::Fail(staticReject(kRejectParseError, file.error().Message()));
  if (HasHereDoc(&*file)) return base::Fail(staticReject(kRejectHereDocument));
  if (file->stmts.size() != 1) return base::Fail(staticReject(kRejectControlSyntax));
  const Stmt& stmt = *file->stmts[0];
  if (stmt.negated || stmt.background || stmt.coprocess || stmt.disown ||
      stmt.cmd.kind != CommandKind::kSimple) {
    return base::Fail(staticReject(kRejectControlSyntax));
  }
  base::Result<bool> stderr_to_stdout = staticRedirections(stmt, allow_stderr_to_stdout);
  if (!stderr_to_stdout) return base::Fail(stderr_to_stdout.error());
  result.stderr_to_stdout = *stderr_to_stdout;
  base::Result<std::vector<std::string>> assignments =
      staticAssignments(stmt.cmd, allow_assignments);
  if (!assignments) return base::Fail(assignments.error());
  result.assignments = std::move(*assignments);
  for (const Word& arg : stmt.cmd.args) {
    std::optional<std::string> value = StaticWord(&arg);
    if (!value) return base::Fail(staticReject(kRejectExpansion));
    result.fields.push_back(std::move(*value));
  }
  if (!result.assignments.empty() && result.fields.empty()) {
    return base::Fail(staticReject(kRejectAssignment, "shell assignment without command"));
  }
  return result;
}

StaticFieldsResult StaticFields(std::string_view command) {
  base::Result<StaticCommand> parsed = ParseStaticCommand(command, false, false);
  if (!parsed) return StaticFieldsResult{{}, staticFieldsMessage(parsed.error())};
  return StaticFieldsResult{std::move(parsed->fields), {}};
}

bool ContainsShellSyntax(std::string_view command) {
  return !base::TrimAsciiSpace(command).empty() && !StaticFields(command).reason.empty();
}

}  // namespace quillmar::shellparse
