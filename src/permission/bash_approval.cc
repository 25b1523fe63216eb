#include "permission/bash_approval.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/one_of.h"
#include "permission/bash_commands.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::permission {

namespace {

using Words = std::vector<std::string>;

using base::OneOf;

// The part after the last / or \, lower-cased, without a final ".exe".
std::string ExecutableBase(std::string_view word) {
  size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  std::string base = base::AsciiLower(word);
  if (base.size() >= 4 && base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

bool FlagMatches(std::string_view word_in, std::string_view flag_in) {
  std::string word = base::AsciiLower(word_in);
  std::string flag = base::AsciiLower(flag_in);
  if (word == flag) return true;
  if (flag.starts_with("--") &&
      (word.starts_with(flag + "=") || word.starts_with(flag + ":"))) {
    return true;
  }
  if (flag.size() == 2 && (flag[0] == '-' || flag[0] == '/')) {
    return word.size() >= 2 && word.substr(0, 2) == flag;
  }
  if (flag.size() >= 3 && flag[0] == '-' && word.starts_with(flag + ":")) return true;
  return false;
}

bool HasAnyFoldedArg(std::span<const std::string> words,
                     std::initializer_list<std::string_view> flags) {
  for (const std::string& word : words) {
    for (std::string_view flag : flags) {
      if (FlagMatches(word, flag)) return true;
    }
  }
  return false;
}

bool HasShellCommandFlag(std::span<const std::string> words) {
  for (const std::string& raw : words) {
    std::string word = base::AsciiLower(raw);
    if (word == "--") return false;
    if (word == "--command") return true;
    if (word.size() > 1 && word[0] == '-' && word[1] != '-' &&
        word.find('c', 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool AwkUsesOnlyScriptFiles(std::span<const std::string> words) {
  bool file_seen = false;
  for (size_t k = 0; k < words.size(); ++k) {
    std::string_view word = words[k];
    if (word == "-f" || word == "--file") {
      if (k + 1 >= words.size() || words[k + 1].starts_with("-")) return false;
      file_seen = true;
      ++k;
      continue;
    }
    if ((word.starts_with("-f") && word.size() > 2)) {
      file_seen = true;
      continue;
    }
    if (word.starts_with("--file=")) {
      if (word.size() == 7) return false;
      file_seen = true;
      continue;
    }
    if (word == "-E" || word == "--exec") return k + 1 < words.size();
    if (word.starts_with("-E") && word.size() > 2) return true;
    if (word.starts_with("--exec=")) return word.size() > 7;
    if (word == "-e" || word == "--source" || (word.starts_with("-e") && word.size() > 2) ||
        word.starts_with("--source=")) {
      return false;
    }
  }
  return file_seen;
}

bool HasEnvWrapperAssignment(const Words& words) {
  if (words.size() < 2 || ExecutableBase(words[0]) != "env") return false;
  for (size_t k = 1; k < words.size(); ++k) {
    const std::string& word = words[k];
    if (shellparse::IsAssignment(word)) return true;
    if (word.empty() || !word.starts_with("-")) return false;
  }
  return false;
}

int ClassifyBashSegmentApproval(std::string_view segment) {
  std::optional<std::string> normalized = shellsafe::NormalizeBashSafeRedirectsForMatch(segment);
  std::string text = normalized ? *normalized : std::string(segment);
  // One parse serves both questions: the glob test reads the tree before
  // the feature analysis takes it apart.
  base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(text);
  if (!file) return 2;
  bool glob = shellparse::ContainsUnquotedGlob(**file);
  std::optional<shellparse::ApprovalFeatures> features =
      shellparse::AnalyzeApprovalFeatures(**file);
  if (!features || features->NestedExecution || features->DynamicCommandName ||
      (!features->CommandPrefix.empty() && IsIndirectExecution(features->CommandPrefix))) {
    return 2;
  }
  if (features->Expansion || features->Assignment || features->Redirection || glob ||
      HasEnvWrapperAssignment(features->CommandPrefix)) {
    return 1;
  }
  return 0;
}

}  // namespace

bool IsIndirectExecution(const Words& words) {
  // Wrappers hand their remaining words on to this same table.
  size_t start = 0;
  for (;;) {
    if (start >= words.size()) return true;
    std::string name = ExecutableBase(words[start]);
    std::span<const std::string> rest(words.data() + start + 1, words.size() - start - 1);
    if (OneOf(name, {".", "eval", "source", "xargs"})) return true;
    if (OneOf(name, {"sh", "bash", "dash", "zsh", "ksh", "fish"})) return HasShellCommandFlag(rest);
    if (name == "cmd") return HasAnyFoldedArg(rest, {"/c", "/k"});
    if (name == "powershell" || name == "pwsh") {
      return HasAnyFoldedArg(rest, {"-c", "-command", "-e", "-enc", "-encodedcommand"});
    }
    if (OneOf(name, {"python", "python3", "py", "pypy", "pypy3"}))
      return HasAnyFoldedArg(rest, {"-c"});
    if (name == "node" || name == "bun") {
      return HasAnyFoldedArg(rest, {"-e", "--eval", "-p", "--print"});
    }
    if (name == "deno") return HasAnyFoldedArg(rest, {"eval"});
    if (OneOf(name, {"perl", "ruby", "lua", "luajit", "r", "rscript", "osascript"})) {
      return HasAnyFoldedArg(rest, {"-e"});
    }
    if (name == "php") return HasAnyFoldedArg(rest, {"-r"});
    if (OneOf(name, {"awk", "gawk", "mawk", "nawk"})) return !AwkUsesOnlyScriptFiles(rest);
    if (name == "find") return HasAnyFoldedArg(rest, {"-exec", "-execdir", "-ok", "-okdir"});
    if (name == "env") {
      size_t next = start + 1;
      while (next < words.size() && shellparse::IsAssignment(words[next])) ++next;
      if (next >= words.size() || words[next].starts_with("-")) return true;
      start = next;
      continue;
    }
    if (OneOf(name, {"sudo", "exec", "nohup", "builtin", "command"})) {
      if (start + 1 >= words.size() || words[start + 1].starts_with("-")) return true;
      start += 1;
      continue;
    }
    return false;
  }
}

BashApprovalAnalysis AnalyzeBashApproval(std::string_view command) {
  return AnalyzeBashApproval(command, detail::CommandsRunBy(command));
}

BashApprovalAnalysis AnalyzeBashApproval(std::string_view command, const detail::RunCommands& run) {
  BashApprovalAnalysis analysis;
  if (base::TrimAsciiSpace(command).empty()) return analysis;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  // Past a limit of the analysis, or where code runs that no word shows
  // or a command's name is computed, what runs is not known.
  bool unknown = run.Incomplete || run.UnseenCode || run.DynamicName;
  if (!split) {
    analysis.ApprovalClass = unknown ? 2 : ClassifyBashSegmentApproval(command);
    return analysis;
  }
  if (split->Segments.empty()) {
    analysis.ApprovalClass = 2;
    return analysis;
  }
  if (unknown) analysis.ApprovalClass = 2;
  for (const std::string& segment : split->Segments) {
    if (analysis.ApprovalClass == 2) break;
    analysis.ApprovalClass = std::max(analysis.ApprovalClass, ClassifyBashSegmentApproval(segment));
  }
  if (split->Multiple && split->Segments.size() > 1) analysis.Segments = std::move(split->Segments);
  return analysis;
}

int ClassifyBashApproval(std::string_view command) {
  return AnalyzeBashApproval(command).ApprovalClass;
}

bool BashSubjectRequiresExplicitApproval(std::string_view subject) {
  return ClassifyBashApproval(subject) == 2;
}

std::vector<std::string> DecomposeBashCommand(std::string_view command) {
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  if (!split || !split->Multiple || split->Segments.size() <= 1) return {};
  return std::move(split->Segments);
}

bool IsReadOnlyBashSubject(std::string_view command) {
  return shellsafe::ClassifyBash(command).IsPermissionReader();
}

std::optional<std::string> ReadOnlyBashCandidate(std::string_view arguments_json) {
  nlohmann::json args = nlohmann::json::parse(arguments_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_object()) return std::nullopt;
  std::string command;
  if (auto it = args.find("command"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    command = it->get<std::string>();
  }
  for (const char* flag : {"run_in_background", "preserve_background_processes"}) {
    auto it = args.find(flag);
    if (it == args.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::nullopt;
    if (it->get<bool>()) return std::nullopt;
  }
  if (base::TrimAsciiSpace(command).empty()) return std::nullopt;
  return command;
}

bool BashCommandIsReadOnly(std::string_view arguments_json) {
  std::optional<std::string> command = ReadOnlyBashCandidate(arguments_json);
  return command && IsReadOnlyBashSubject(*command);
}

}  // namespace quillmar::permission
