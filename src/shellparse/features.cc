// What the permission policy and the evidence ledger ask of one command
// line's structure: approval features, unquoted globs, failure masking.

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

bool hasUnescapedMeta(std::string_view text, std::string_view metas) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
    } else if (metas.find(text[k]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool hasUnescapedGlobMeta(std::string_view text) { return hasUnescapedMeta(text, "*?["); }

bool IsPlainStatement(const Stmt& stmt) {
  return !stmt.negated && !stmt.background && !stmt.coprocess && !stmt.disown &&
         stmt.cmd.kind == CommandKind::kSimple;
}

// The masking answer of one statement, the two sides of && judged alike.
MaskAnswer stmtCanMaskEarlierFailure(const Stmt& top) {
  constexpr MaskAnswer kNotSure{false, false};
  bool can_mask = false;
  std::vector<const Stmt*> pending{&top};
  while (!pending.empty()) {
    const Stmt* stmt = pending.back();
    pending.pop_back();
    if (stmt == nullptr || stmt->negated || stmt->coprocess || stmt->disown) return kNotSure;
    if (stmt->background) {
      can_mask = true;
      continue;
    }
    const Command& cmd = stmt->cmd;
    if (cmd.kind == CommandKind::kBinary) {
      if (cmd.op == BinaryOp::kAnd) {
        pending.push_back(cmd.right.get());
        pending.push_back(cmd.left.get());
      } else {
        can_mask = true;
      }
      continue;
    }
    if (cmd.kind != CommandKind::kSimple) return kNotSure;
  }
  return MaskAnswer{can_mask, true};
}

}  // namespace

std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(std::string_view command) {
  base::Result<File> file = ParseBash(command);
  if (!file) return std::nullopt;
  return AnalyzeApprovalFeatures(std::move(*file));
}

std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(File file) {
  if (file.stmts.size() != 1 || !IsPlainStatement(*file.stmts[0])) return std::nullopt;
  ApprovalFeatures features;
  Walk(file, [&](const Node& node) {
    if (auto* part = std::get_if<const WordPart*>(&node)) {
      switch ((*part)->kind) {
        case PartKind::kCmdSubst:
        case PartKind::kProcSubst:
          features.NestedExecution = true;
          break;
        case PartKind::kParamExp:
        case PartKind::kArithExp:
        case PartKind::kExtGlob:
          features.Expansion = true;
          break;
        default:
          break;
      }
    } else if (std::holds_alternative<const Assign*>(node)) {
      features.Assignment = true;
    } else if (std::holds_alternative<const Redirect*>(node)) {
      features.Redirection = true;
    }
    return WalkAction::kDescend;
  });
  std::vector<Word>& args = file.stmts[0]->cmd.args;
  for (Word& arg : args) SplitBraces(arg);
  for (size_t k = 0; k < args.size(); ++k) {
    std::optional<std::string> value = StaticWord(&args[k]);
    if (!value) {
      features.Expansion = true;
      if (k == 0) features.DynamicCommandName = true;
      break;
    }
    features.CommandPrefix.push_back(std::move(*value));
  }
  return features;
}

bool ContainsUnquotedGlob(std::string_view command) {
  base::Result<File> file = ParseBash(command);
  if (!file) return true;
  return ContainsUnquotedGlob(*file);
}

bool ContainsUnquotedGlob(const File& file) {
  bool found = false;
  Walk(file, [&](const Node& node) {
    if (auto* word = std::get_if<const Word*>(&node)) {
      for (const WordPart& part : (*word)->parts) {
        if (part.kind == PartKind::kLiteral && hasUnescapedGlobMeta(part.text)) {
          found = true;
          return WalkAction::kStop;
        }
      }
    }
    return WalkAction::kDescend;
  });
  return found;
}

MaskAnswer CanMaskEarlierFailure(std::string_view command) {
  if (base::TrimAsciiSpace(command).empty()) return MaskAnswer{false, true};
  base::Result<File> file = ParseBash(command);
  if (!file || HasHereDoc(&*file)) return MaskAnswer{false, false};
  if (file->stmts.size() > 1) return MaskAnswer{true, true};
  if (file->stmts.empty()) return MaskAnswer{false, true};
  MaskAnswer answer = stmtCanMaskEarlierFailure(*file->stmts[0]);
  if (!answer.sure) return MaskAnswer{false, false};
  return answer;
}

}  // namespace quillmar::shellparse
