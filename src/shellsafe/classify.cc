// ClassifyBash and the static argument lists it rests on.

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"
#include "shellsafe/rules.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {

namespace {

using detail::Args;
using shellparse::CommandKind;
using shellparse::PartKind;
using shellparse::Stmt;
using shellparse::Word;
using shellparse::WordPart;

std::string CommandFamilyFromSource(std::string_view command) {
  std::optional<shellparse::ApprovalFeatures> features =
      shellparse::AnalyzeApprovalFeatures(command);
  if (!features || features->CommandPrefix.empty()) return "shell";
  const std::vector<std::string>& prefix = features->CommandPrefix;
  std::string name = NormalizedCommandName(prefix[0]);
  bool with_subcommand = name == "git" || name == "go" || name == "npm" || name == "cargo" ||
                         name == "docker" || name == "kubectl";
  if (with_subcommand && prefix.size() > 1 && !prefix[1].empty()) {
    return name + " " + base::AsciiLower(prefix[1]);
  }
  return name;
}

// True when any statement, nested ones included, runs in the background or
// as a coprocess.
bool BashHasUnsafeLifecycle(std::string_view command) {
  base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(command);
  if (!file) return false;
  bool found = false;
  shellparse::Walk(**file, [&](const shellparse::Node& node) {
    if (auto* stmt = std::get_if<const Stmt*>(&node);
        stmt && ((*stmt)->Background || (*stmt)->Coprocess || (*stmt)->Disown)) {
      found = true;
      return shellparse::WalkAction::kStop;
    }
    return shellparse::WalkAction::kDescend;
  });
  return found;
}

struct StaticArgv {
  std::vector<std::string> Fields;
  bool EnvPrefix = false;
  bool Ok = false;
};

// Drops an env wrapper and its NAME=value arguments; any option makes the
// list unreadable.
StaticArgv UnwrapEnvArgv(std::vector<std::string> fields) {
  if (fields.empty() || NormalizedCommandName(fields[0]) != "env") {
    return StaticArgv{std::move(fields), false, true};
  }
  for (size_t k = 1; k < fields.size(); ++k) {
    const std::string& field = fields[k];
    if (field.starts_with("-")) return StaticArgv{{}, true, false};
    if (field.find('=') != std::string::npos) continue;
    return StaticArgv{std::vector<std::string>(fields.begin() + static_cast<std::ptrdiff_t>(k),
                                               fields.end()),
                      true, true};
  }
  return StaticArgv{{}, true, false};
}

StaticArgv StaticArgvOf(std::string_view command) {
  base::Result<shellparse::StaticCommand> parsed =
      shellparse::ParseStaticCommand(command, /*allow_assignments=*/true,
                                     /*allow_stderr_to_stdout=*/true);
  if (!parsed || parsed->Fields.empty()) return StaticArgv{};
  StaticArgv argv = UnwrapEnvArgv(std::move(parsed->Fields));
  argv.EnvPrefix = argv.EnvPrefix || !parsed->Assignments.empty();
  return argv;
}

CommandEffect ClassifyStaticFields(const std::vector<std::string>& fields) {
  if (fields.empty()) return detail::UnknownEffect("shell", "empty command");
  std::string name = NormalizedCommandName(fields[0]);
  Args args(fields.data() + 1, fields.size() - 1);
  if (name == "go") return detail::ClassifyGo(args);
  if (name == "git") return detail::ClassifyGit(args);
  if (name == "npm") return detail::ClassifyNpm(args);
  if (name == "date") return detail::ClassifyDate(args);
  if (name == "cargo") return detail::ClassifyCargo(args);
  if (name == "test-netconnection") {
    CommandEffect effect;
    effect.Certainty = kCertaintyKnown;
    effect.UsesNetwork = true;
    effect.Family = name;
    effect.Reason = "network probe requires permission";
    return effect;
  }
  if (detail::IsReadOnlyCommand(name)) {
    if (std::optional<CommandEffect> risky = detail::ReaderOptionEffect(name, args)) return *risky;
    return detail::PlainReader(name);
  }
  if (name == "node" || name == "python" || name == "python3") {
    // An interpreter only reads when it is asked for its version and
    // nothing else: any other word may name a script or code to run, and
    // python's -v (letter case counts) is its verbose flag, not the version.
    for (const std::string& arg : args) {
      bool version =
          name == "node" ? arg == "-v" || arg == "--version" : arg == "-V" || arg == "--version";
      if (!version) return detail::UnknownCodeEffect(name, "interpreter may run a script or code");
    }
  }
  if (name == "kubectl" || name == "docker") {
    if (std::optional<CommandEffect> risky = detail::ReaderOptionEffect(name, args)) {
      return *risky;
    }
  }
  if (!args.empty()) {
    std::string sub = base::AsciiLower(args[0]);
    if (detail::IsReadOnlySubcommand(name, sub)) {
      return detail::PlainReader(detail::JoinFamily(name, sub),
                                 name == "docker" || name == "kubectl");
    }
  }
  return detail::UnknownEffect(name, "command effects are not statically known");
}

void ApplyEnvPrefix(CommandEffect& effect) {
  effect.PermissionReader = false;
  if (effect.Reason.empty()) effect.Reason = "environment prefix requires permission";
}

// Succeeds for one plain simple command with static words whose
// redirections all send output somewhere (targets not examined).
std::optional<std::pair<std::vector<std::string>, bool>> StaticFieldsWithOutputRedirect(
    std::string_view segment) {
  base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(segment);
  if (!file || shellparse::HasHereDoc(file->get()) || (*file)->Stmts.size() != 1) {
    return std::nullopt;
  }
  const Stmt& stmt = *(*file)->Stmts[0];
  if (stmt.Cmd.Kind != CommandKind::kSimple || !stmt.Cmd.Assigns.empty() || stmt.Background ||
      stmt.Negated || stmt.Coprocess || stmt.Disown) {
    return std::nullopt;
  }
  std::vector<std::string> fields;
  for (const Word& arg : stmt.Cmd.Args) {
    std::optional<std::string> value = shellparse::StaticWord(&arg);
    if (!value) return std::nullopt;
    fields.push_back(std::move(*value));
  }
  for (const shellparse::Redirect& redir : stmt.Redirs) {
    if (!shellparse::IsFileOutputRedirect(redir.Op)) return std::nullopt;
  }
  if (fields.empty()) return std::nullopt;
  return std::make_pair(std::move(fields), !stmt.Redirs.empty());
}

CommandEffect ClassifyBashSegment(std::string_view segment) {
  std::optional<std::string> normalized = NormalizeBashSafeRedirectsForMatch(segment);
  if (normalized) {
    StaticArgv argv = StaticArgvOf(*normalized);
    if (argv.Ok) {
      CommandEffect effect = ClassifyStaticFields(argv.Fields);
      if (argv.EnvPrefix) ApplyEnvPrefix(effect);
      return effect;
    }
    if (std::optional<ReadOnlyCommand> read_only = ClassifyReadOnlyCommand(*normalized)) {
      CommandEffect effect = ClassifyStaticFields(read_only->Fields);
      if (!effect.AnyMutation()) {
        effect.Family = detail::JoinFamily(read_only->Name, read_only->Subcommand);
        return effect;
      }
    }
    return detail::UnknownEffect(CommandFamilyFromSource(*normalized), "dynamic command shape");
  }
  auto redirected = StaticFieldsWithOutputRedirect(segment);
  if (!redirected) {
    return detail::UnknownEffect(CommandFamilyFromSource(segment),
                                 "unsafe or unsupported redirection");
  }
  CommandEffect effect = ClassifyStaticFields(redirected->first);
  if (redirected->second) {
    effect.Mutations |= kMutationWorkspace;
    effect.PermissionReader = false;
    if (effect.Reason.empty()) effect.Reason = "writes command output";
  }
  return effect;
}

// ---- read-only commands with substitutions ----

bool HasResolvedSubstitution(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (field.find(kSubstitutionMarker) != std::string::npos) return true;
  }
  return false;
}

bool ReadOnlyFields(const std::vector<std::string>& fields) {
  if (fields.empty()) return false;
  std::string name = base::AsciiLower(fields[0]);
  if (detail::IsReadOnlyCommand(name)) return true;
  return fields.size() > 1 && detail::IsReadOnlySubcommand(name, base::AsciiLower(fields[1]));
}

// A nested reader runs before anything outside it is judged, so its own
// options must leave it a reader.
bool NestedReadOnlyArgsSafe(const std::vector<std::string>& fields) {
  Args args(fields.data() + 1, fields.size() - 1);
  return !detail::ReaderOptionEffect(base::AsciiLower(fields[0]), args);
}

struct Resolved {
  std::vector<std::string> Fields;
  bool Substituted = false;
};

std::optional<Resolved> ResolvedReadOnlyStmt(const Stmt* stmt, bool nested);

bool ResolvedReadOnlyWordPart(const WordPart& part, bool in_dquote, std::string& out,
                              bool& substituted) {
  switch (part.Kind) {
    case PartKind::kLiteral:
    case PartKind::kSingleQuoted:
      out += part.Text;
      return true;
    case PartKind::kDoubleQuoted:
      for (const WordPart& inner : part.Parts) {
        if (!ResolvedReadOnlyWordPart(inner, /*in_dquote=*/true, out, substituted)) return false;
      }
      return true;
    case PartKind::kCmdSubst: {
      if (!in_dquote || part.TempFile || part.ReplyVar || part.Stmts.size() != 1) return false;
      if (!ResolvedReadOnlyStmt(part.Stmts[0].get(), /*nested=*/true)) return false;
      out += kSubstitutionMarker;
      substituted = true;
      return true;
    }
    default:
      return false;
  }
}

std::optional<std::string> ResolvedReadOnlyWord(const Word& word, bool& substituted) {
  if (std::optional<std::string> value = shellparse::StaticWord(&word)) return value;
  std::string out;
  for (const WordPart& part : word.Parts) {
    if (!ResolvedReadOnlyWordPart(part, /*in_dquote=*/false, out, substituted)) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Resolved> ResolvedReadOnlyStmt(const Stmt* stmt, bool nested) {
  if (stmt == nullptr || stmt->Negated || stmt->Background || stmt->Coprocess || stmt->Disown ||
      !stmt->Redirs.empty()) {
    return std::nullopt;
  }
  const shellparse::Command& cmd = stmt->Cmd;
  if (cmd.Kind != CommandKind::kSimple || !cmd.Assigns.empty() || cmd.Args.empty()) {
    return std::nullopt;
  }
  Resolved resolved;
  for (const Word& arg : cmd.Args) {
    std::optional<std::string> value = ResolvedReadOnlyWord(arg, resolved.Substituted);
    if (!value) return std::nullopt;
    resolved.Fields.push_back(std::move(*value));
  }
  if (!ReadOnlyFields(resolved.Fields)) return std::nullopt;
  if (nested && (!detail::IsNestedReadOnlyCommand(base::AsciiLower(resolved.Fields[0])) ||
                 !NestedReadOnlyArgsSafe(resolved.Fields))) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<Resolved> ResolvedReadOnlyFields(std::string_view command) {
  base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(command);
  if (!file || (*file)->Stmts.size() != 1) return std::nullopt;
  return ResolvedReadOnlyStmt((*file)->Stmts[0].get(), /*nested=*/false);
}

}  // namespace

CommandEffect ClassifyBash(std::string_view command) {
  std::string_view text = base::TrimAsciiSpace(command);
  if (text.empty()) return detail::UnknownEffect("shell", "empty command");
  if (BashHasUnsafeLifecycle(text)) {
    return detail::UnknownEffect(CommandFamilyFromSource(text),
                                 "background or process lifecycle syntax");
  }
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(text);
  if (!split || split->Segments.empty()) {
    return detail::UnknownEffect(CommandFamilyFromSource(text), "unsupported shell syntax");
  }
  CommandEffect total;
  total.Certainty = kCertaintyKnown;
  total.PermissionReader = true;
  for (const std::string& segment : split->Segments) {
    CommandEffect effect = ClassifyBashSegment(segment);
    total.Mutations |= effect.Mutations;
    total.ExecutesCode = total.ExecutesCode || effect.ExecutesCode;
    total.UsesNetwork = total.UsesNetwork || effect.UsesNetwork;
    bool reader = effect.IsPermissionReader();
    total.PermissionReader = total.PermissionReader && reader;
    if (total.Family.empty() || !reader) total.Family = effect.Family;
    if (total.Reason.empty() && !effect.Reason.empty()) total.Reason = effect.Reason;
    if (effect.Certainty == kCertaintyUnknown) total.Certainty = kCertaintyUnknown;
  }
  if (total.Family.empty()) total.Family = "shell";
  return total;
}

CommandEffect ClassifyArgv(const std::vector<std::string>& argv) {
  return ClassifyStaticFields(argv);
}

CommandArgvResult CommandArgv(std::string_view command) {
  StaticArgv argv = StaticArgvOf(base::TrimAsciiSpace(command));
  return CommandArgvResult{std::move(argv.Fields), argv.EnvPrefix, argv.Ok};
}

std::optional<ReadOnlyCommand> ClassifyReadOnlyCommand(std::string_view command) {
  shellparse::StaticFieldsResult parsed = shellparse::StaticFields(command);
  std::vector<std::string> fields;
  if (!parsed.Reason.empty()) {
    std::optional<Resolved> resolved = ResolvedReadOnlyFields(command);
    if (!resolved || !resolved->Substituted) return std::nullopt;
    fields = std::move(resolved->Fields);
  } else {
    fields = std::move(parsed.Fields);
  }
  if (fields.empty()) return std::nullopt;
  std::string name = base::AsciiLower(fields[0]);
  if (detail::IsReadOnlyCommand(name) &&
      (!HasResolvedSubstitution(fields) || detail::IsNestedReadOnlyCommand(name))) {
    return ReadOnlyCommand{name, "", std::move(fields)};
  }
  if (fields.size() >= 2) {
    std::string sub = base::AsciiLower(fields[1]);
    if (detail::IsReadOnlySubcommand(name, sub)) {
      return ReadOnlyCommand{name, sub, std::move(fields)};
    }
  }
  return std::nullopt;
}

bool ContainsShellSyntax(std::string_view command) {
  return shellparse::ContainsShellSyntax(command);
}

}  // namespace quillmar::shellsafe
