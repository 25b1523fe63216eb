// What the permission policy and the evidence ledger ask of one command
// line's structure: approval features, unquoted globs, failure masking.

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

std::optional<WordPart> TextPartCopy(const WordPart& part) {
  if (part.Kind != PartKind::kLiteral && part.Kind != PartKind::kSingleQuoted &&
      part.Kind != PartKind::kDoubleQuoted) {
    return std::nullopt;
  }
  WordPart copy;
  copy.Kind = part.Kind;
  copy.Pos = part.Pos;
  copy.End = part.End;
  copy.Text = part.Text;
  copy.Dollar = part.Dollar;
  for (const WordPart& inner : part.Parts) {
    std::optional<WordPart> piece = TextPartCopy(inner);
    if (!piece) return std::nullopt;
    copy.Parts.push_back(std::move(*piece));
  }
  return copy;
}

// A copy of a word made only of text and quotes; nullopt for one that
// holds an expansion or a substitution.
std::optional<Word> TextCopy(const Word& word) {
  Word copy;
  for (const WordPart& part : word.Parts) {
    std::optional<WordPart> piece = TextPartCopy(part);
    if (!piece) return std::nullopt;
    copy.Parts.push_back(std::move(*piece));
  }
  return copy;
}

bool HasUnescapedMeta(std::string_view text, std::string_view metas) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
    } else if (metas.find(text[k]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool HasUnescapedGlobMeta(std::string_view text) { return HasUnescapedMeta(text, "*?["); }

bool IsPlainStatement(const Stmt& stmt) {
  return !stmt.Negated && !stmt.Background && !stmt.Coprocess && !stmt.Disown &&
         stmt.Cmd.Kind == CommandKind::kSimple;
}

// The masking answer of one statement, the two sides of && judged alike.
MaskAnswer StmtCanMaskEarlierFailure(const Stmt& top) {
  constexpr MaskAnswer kNotSure{false, false};
  bool can_mask = false;
  std::vector<const Stmt*> pending{&top};
  while (!pending.empty()) {
    const Stmt* stmt = pending.back();
    pending.pop_back();
    if (stmt == nullptr || stmt->Negated || stmt->Coprocess || stmt->Disown) return kNotSure;
    if (stmt->Background) {
      can_mask = true;
      continue;
    }
    const Command& cmd = stmt->Cmd;
    if (cmd.Kind == CommandKind::kBinary) {
      if (cmd.Op == BinaryOp::kAnd) {
        pending.push_back(cmd.Right.get());
        pending.push_back(cmd.Left.get());
      } else {
        can_mask = true;
      }
      continue;
    }
    if (cmd.Kind != CommandKind::kSimple) return kNotSure;
  }
  return MaskAnswer{can_mask, true};
}

}  // namespace

std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(std::string_view command) {
  base::Result<std::shared_ptr<const File>> file = ParseBashShared(command);
  if (!file) return std::nullopt;
  return AnalyzeApprovalFeatures(**file);
}

std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(const File& file) {
  if (file.Stmts.size() != 1 || !IsPlainStatement(*file.Stmts[0])) return std::nullopt;
  ApprovalFeatures features;
  Walk(file, [&](const Node& node) {
    if (auto* part = std::get_if<const WordPart*>(&node)) {
      switch ((*part)->Kind) {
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
  const std::vector<Word>& args = file.Stmts[0]->Cmd.Args;
  for (size_t k = 0; k < args.size(); ++k) {
    // Brace expansion is read on a copy; a word that holds more than text
    // and quotes is no static word anyway.
    std::optional<std::string> value;
    if (std::optional<Word> copy = TextCopy(args[k])) {
      SplitBraces(*copy);
      value = StaticWord(&*copy);
    }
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
  base::Result<std::shared_ptr<const File>> file = ParseBashShared(command);
  if (!file) return true;
  return ContainsUnquotedGlob(**file);
}

bool ContainsUnquotedGlob(const File& file) {
  bool found = false;
  Walk(file, [&](const Node& node) {
    if (auto* word = std::get_if<const Word*>(&node)) {
      for (const WordPart& part : (*word)->Parts) {
        if (part.Kind == PartKind::kLiteral && HasUnescapedGlobMeta(part.Text)) {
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
  if (file->Stmts.size() > 1) return MaskAnswer{true, true};
  if (file->Stmts.empty()) return MaskAnswer{false, true};
  MaskAnswer answer = StmtCanMaskEarlierFailure(*file->Stmts[0]);
  if (!answer.Sure) return MaskAnswer{false, false};
  return answer;
}

}  // namespace quillmar::shellparse
