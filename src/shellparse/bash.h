// The one place where the system reads the text of a bash command line:
// whether it is one plain command with literal arguments, which top-level
// pieces it is made of, whether it uses expansions, substitutions,
// redirections or here-documents, and whether a later piece could hide the
// failure of an earlier one. Used by the effect classifier, the permission
// policy and the evidence ledger. Every operation is a pure function of its
// input: nothing is run, nothing is cached, no file is touched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shellparse/syntax.h"

namespace quillmar::shellparse {

// ---- parsing -------------------------------------------------------------

// The syntax tree of a command line in the bash dialect, comments dropped.
[[nodiscard]] base::Result<File> ParseBash(std::string_view command);

// The same tree, shared and read-only: a thread keeps its few latest parses,
// so that the many questions asked of one line parse it once.
[[nodiscard]] base::Result<std::shared_ptr<const File>> ParseBashShared(std::string_view command);

// ---- static simple commands ---------------------------------------------

// Why a command line is not one static simple command.
using StaticRejectReason = std::string_view;
inline constexpr StaticRejectReason kRejectParseError = "parse error";
inline constexpr StaticRejectReason kRejectHereDocument = "here document";
inline constexpr StaticRejectReason kRejectControlSyntax = "shell control syntax";
inline constexpr StaticRejectReason kRejectRedirection = "shell redirection";
inline constexpr StaticRejectReason kRejectAssignment = "shell assignment";
inline constexpr StaticRejectReason kRejectExpansion = "shell expansion";

class StaticRejectError : public base::ErrorBase {
 public:
  StaticRejectError(StaticRejectReason reason, std::string detail)
      : reason_(reason), detail_(std::move(detail)) {}
  // Detail when there is one, else the reason.
  std::string Message() const override { return detail_.empty() ? std::string(reason_) : detail_; }
  StaticRejectReason Reason() const { return reason_; }
  const std::string& Detail() const { return detail_; }

 private:
  StaticRejectReason reason_;
  std::string detail_;
};

struct StaticCommand {
  std::vector<std::string> Fields;
  std::vector<std::string> Assignments;  // NAME=value texts
  bool StderrToStdout = false;           // an accepted 2>&1
};

// The literal fields of a line that is exactly one simple command. Leading
// NAME=value assignments and a single trailing 2>&1 are accepted only when
// allowed. Fails with a StaticRejectError.
[[nodiscard]] base::Result<StaticCommand> ParseStaticCommand(std::string_view command,
                                                             bool allow_assignments,
                                                             bool allow_stderr_to_stdout);

struct StaticFieldsResult {
  std::vector<std::string> Fields;
  std::string Reason;  // empty on success
};

// ParseStaticCommand with nothing allowed; on failure a short reason:
// the parser's message, "here document", "shell expansion" or
// "shell control syntax".
StaticFieldsResult StaticFields(std::string_view command);

// True when the trimmed text is not empty and is not one static command.
bool ContainsShellSyntax(std::string_view command);

// ---- approval features ---------------------------------------------------

// What the permission policy needs to know about one simple command.
struct ApprovalFeatures {
  std::vector<std::string> CommandPrefix;  // static leading words
  bool DynamicCommandName = false;
  bool NestedExecution = false;  // $(...), `...`, <(...), >(...) anywhere
  bool Expansion = false;        // $x, $((...)), extended globs, brace expansion, dynamic words
  bool Assignment = false;
  bool Redirection = false;
};

// Features of a line that is one simple statement; nullopt otherwise.
std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(std::string_view command);
// The same for a line already parsed.
std::optional<ApprovalFeatures> AnalyzeApprovalFeatures(const File& file);

// True when some word has an unquoted, unescaped *, ? or [ in its own
// literal text; an unparsable line counts as holding one.
bool ContainsUnquotedGlob(std::string_view command);
bool ContainsUnquotedGlob(const File& file);

struct MaskAnswer {
  bool CanMask = false;
  bool Sure = false;
};

// Whether a later part of the line can replace the exit status of an earlier
// failing part (a; b, a || b, a | b, a &), and whether that answer is sure.
MaskAnswer CanMaskEarlierFailure(std::string_view command);

struct TopLevelSplit {
  std::vector<std::string> Segments;  // trimmed source of each simple command
  bool Multiple = false;              // the line holds more than one piece
};

// The simple commands of a line of lists and pipelines, in source order;
// nullopt for anything else (compound commands, here-documents, errors).
std::optional<TopLevelSplit> SplitTopLevel(std::string_view command);

// ---- trees and words -----------------------------------------------------

// True when some redirection in the tree carries a here-document body (a
// here-string is not one).
bool HasHereDoc(const File* file);

// The value of a word made only of literal and quoted text; nullopt for a
// word holding any expansion or substitution, or for no word.
std::optional<std::string> StaticWord(const Word* word);

// Splits the word's unescaped {a,b} and {1..3} forms into brace-expansion
// parts, as bash would expand them; other braces stay literal.
void SplitBraces(Word& word);

// NAME=... with a valid name before the first '='.
bool IsAssignment(std::string_view text);

// The text after the last '/', or the whole text.
std::string WordBase(std::string_view text);

}  // namespace quillmar::shellparse
