#include "evidence/effects.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "base/text.h"
#include "evidence/records.h"
#include "evidence/verification.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;

bool In(std::string_view a, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), a) != words.end();
}

const std::initializer_list<std::string_view> kMetaTools = {"run_skill",
                                                            "read_skill",
                                                            "read_only_skill",
                                                            "task",
                                                            "read_only_task",
                                                            "parallel_tasks",
                                                            "fleet",
                                                            "explore",
                                                            "research",
                                                            "review",
                                                            "security_review",
                                                            "use_capability",
                                                            "connect_tool_source",
                                                            "review_report"};

std::string_view TargetKindName(TargetKind kind) {
  switch (kind) {
    case TargetKind::kFile:
      return "file";
    case TargetKind::kDirectory:
      return "dir";
    case TargetKind::kRepository:
      return "repo";
    case TargetKind::kHost:
      return "host";
    case TargetKind::kExternal:
      return "external";
    default:
      return "target";
  }
}

std::string DisplayReason(const std::string& reason) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"unknown", "unknown command"},
      {"host_state", "host state write"},
      {"destructive", "destructive write"},
      {"opaque_writer", "opaque writer"},
      {"scratch_write", "scratch write"},
      {"external_state", "external state write"},
      {"workspace_write", "workspace content write"},
      {"repository_metadata", "repository metadata write"},
  };
  for (const auto& [code, label] : kLabels) {
    if (reason == code) return std::string(label);
  }
  return reason;
}

std::vector<std::string> DeclaredPaths(const EffectInput& input) {
  std::vector<std::string> raw = input.Paths.empty() ? ToolCallPaths(input.Args) : input.Paths;
  if (input.Hint.Present)
    raw.insert(raw.end(), input.Hint.Targets.begin(), input.Hint.Targets.end());
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& path : raw) {
    std::string trimmed(TrimSpace(path));
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::vector<Target> FileTargets(const std::vector<std::string>& paths) {
  std::vector<Target> out;
  for (const std::string& path : paths) {
    std::string trimmed(TrimSpace(path));
    if (trimmed.empty()) continue;
    TargetKind kind = trimmed.back() == '/' ? TargetKind::kDirectory : TargetKind::kFile;
    out.push_back(Target{std::move(trimmed), kind});
  }
  return out;
}

EffectProfile OpaqueProfile(std::string reason, const EffectInput& input) {
  EffectProfile p;
  p.WorkspaceWrite = true;
  p.Destructive = input.Hint.Destructive;
  p.ExecutesCode = input.Hint.ExecutesCode;
  p.UsesNetwork = input.Hint.UsesNetwork;
  p.Privileged = input.Hint.Privileged || HasPrivilegedToolMarker(ToLower(TrimSpace(input.Name)));
  p.Targets = FileTargets(DeclaredPaths(input));
  p.Reason = reason.empty() ? "opaque_writer" : std::move(reason);
  return p;
}

bool HasForceOption(std::string_view command) {
  for (std::string_view word : base::Fields(command)) {
    if (In(word, {"-f", "--force", "--force-with-lease"})) return true;
  }
  return false;
}

void ApplyShapeRules(EffectProfile& p, std::string_view family_text,
                     std::string_view command_text) {
  std::string family = ToLower(TrimSpace(family_text));
  std::string command = ToLower(command_text);
  if (family.starts_with("git push")) {
    p.ExternalState = true;
    p.UsesNetwork = true;
    if (HasForceOption(command)) {
      p.Destructive = true;
      p.Irreversible = true;
    }
  } else if (family == "git clean" && p.WorkspaceWrite) {
    p.Destructive = true;
  } else if (family.find("publish") != std::string::npos ||
             family.find("deploy") != std::string::npos) {
    p.ExternalState = true;
    p.UsesNetwork = true;
  }
  if (command.find("rm -rf") != std::string::npos || command.find("rm -fr") != std::string::npos) {
    p.Destructive = true;
    p.Irreversible = true;
  }
}

EffectProfile BashProfile(const EffectInput& input) {
  std::optional<ArgMap> args = DecodeArgMap(input.Args);
  if (!args) return OpaqueProfile("unknown", input);
  std::string command = StringField(*args, "command");
  shellsafe::CommandEffect effect = shellsafe::ClassifyBash(command);
  EffectProfile p;
  if (effect.Certainty == shellsafe::kCertaintyKnown) {
    p.Known = true;
    p.ReadOnly = effect.Mutations == 0;
    p.WorkspaceWrite = effect.Mutations & shellsafe::kMutationWorkspace;
    p.RepoMetadata = effect.Mutations & shellsafe::kMutationRepoMetadata;
    p.HostState = effect.Mutations & shellsafe::kMutationHostState;
    p.ExternalState = effect.Mutations & shellsafe::kMutationExternalState;
    p.ExecutesCode = effect.ExecutesCode;
    p.UsesNetwork = effect.UsesNetwork;
    if (p.ReadOnly)
      p.Reason = "read_only";
    else if (p.ExternalState)
      p.Reason = "external_state";
    else if (p.HostState)
      p.Reason = "host_state";
    else if (p.WorkspaceWrite)
      p.Reason = "workspace_write";
    else if (p.RepoMetadata)
      p.Reason = "repository_metadata";
    ApplyShapeRules(p, effect.Family, command);
    if (p.ExternalState) {
      p.Targets.push_back(Target{"", TargetKind::kExternal});
    } else if (p.HostState) {
      p.Targets.push_back(Target{"", TargetKind::kHost});
    } else if (p.RepoMetadata && !p.WorkspaceWrite) {
      p.Targets.push_back(Target{"", TargetKind::kRepository});
    }
    return p;
  }
  if (BashCommandIsVerification(command)) {
    p.Known = true;
    p.ReadOnly = true;
    p.Reason = "read_only";
    return p;
  }
  p.WorkspaceWrite = true;
  p.ExecutesCode = effect.ExecutesCode;
  p.UsesNetwork = effect.UsesNetwork;
  p.Reason = effect.Reason;
  return p;
}

EffectProfile WriterProfile(const EffectInput& input, const std::string& lowered) {
  std::vector<std::string> paths = DeclaredPaths(input);
  if (!input.Hint.Present && !input.Hint.Known && paths.empty() &&
      (lowered.starts_with("mcp__") || lowered.starts_with("mcp-tool:"))) {
    return OpaqueProfile("opaque_writer", input);
  }
  EffectProfile p;
  p.Known = true;
  p.WorkspaceWrite = true;
  p.Targets = FileTargets(paths);
  if (input.Hint.Destructive || In(lowered, {"delete_file", "remove_file", "delete_symbol"})) {
    p.Destructive = true;
    p.Reason = "destructive";
  } else {
    p.Reason = "workspace_write";
  }
  return p;
}

void ApplyHint(EffectProfile& p, const CallHint& hint) {
  p.Destructive = p.Destructive || hint.Destructive;
  p.Privileged = p.Privileged || hint.Privileged;
  p.UsesNetwork = p.UsesNetwork || hint.UsesNetwork;
  p.ExecutesCode = p.ExecutesCode || hint.ExecutesCode;
  if (hint.Destructive) p.Reason = "annotation_destructive";
  if (p.Targets.empty() && !hint.Targets.empty()) p.Targets = FileTargets(hint.Targets);
}

EffectProfile ReadOnlyProfile(std::string reason, std::vector<Target> targets) {
  EffectProfile p;
  p.Known = true;
  p.ReadOnly = true;
  p.Targets = std::move(targets);
  p.Reason = std::move(reason);
  return p;
}

}  // namespace

bool HasPrivilegedToolMarker(std::string_view lowered_name) {
  for (std::string_view marker : {"mcp__", "install_source", "install_skill", "plugin"}) {
    if (lowered_name.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool IsNonMutationMetaTool(std::string_view name) { return In(TrimSpace(name), kMetaTools); }

TargetKey Target::Key() const {
  std::string_view path = TrimSpace(Path);
  std::string key(TargetKindName(Kind));
  if (path.empty()) return key;
  return key + ":" + NormalizeRiskPath(path);
}

bool EffectProfile::MutatesState() const {
  return !Known || WorkspaceWrite || RepoMetadata || HostState || ExternalState;
}

bool EffectProfile::OpaqueWriter() const { return !Known && !ReadOnly; }

std::vector<TargetKey> EffectProfile::TargetKeys() const {
  std::vector<TargetKey> keys;
  for (const Target& t : Targets) keys.push_back(t.Key());
  return keys;
}

ToolEffects EffectProfile::ToolEffects() const {
  evidence::ToolEffects e;
  e.StateMutation = MutatesState();
  e.WorkspaceMutation = !Known || WorkspaceWrite || RepoMetadata;
  e.ContentMutation = Known ? WorkspaceWrite : true;
  e.RepositoryMutation = RepoMetadata;
  e.Known = Known;
  e.Reason = DisplayReason(Reason);
  return e;
}

EffectProfile ClassifyEffect(EffectInput input) {
  std::string lowered = ToLower(TrimSpace(input.Name));
  if (lowered == "bash" || lowered == "shell") return BashProfile(input);
  if (input.Hint.Present && input.Hint.ReadOnly) {
    return ReadOnlyProfile("annotation_read_only", FileTargets(DeclaredPaths(input)));
  }
  if (input.ReadOnly || IsNonMutationMetaTool(input.Name)) {
    return ReadOnlyProfile("read_only", FileTargets(DeclaredPaths(input)));
  }
  if (In(lowered, {"ask", "wait", "todo_write", "bash_output", "complete_step"})) {
    return ReadOnlyProfile("read_only", {});
  }
  if (In(lowered, {"forget", "remember", "kill_shell", "set_session_title"})) {
    EffectProfile p;
    p.Known = true;
    p.HostState = true;
    p.Reason = "host_state";
    return p;
  }
  EffectProfile p = WriterProfile(input, lowered);
  if (input.Hint.Present) ApplyHint(p, input.Hint);
  return p;
}

ToolEffects ClassifyToolCall(std::string_view name, std::string_view args, bool read_only) {
  EffectInput input;
  input.Name = std::string(name);
  input.Args = std::string(args);
  input.ReadOnly = read_only;
  return ClassifyEffect(std::move(input)).ToolEffects();
}

BashToolEffects ClassifyBashToolCall(std::string_view args) {
  EffectInput input;
  input.Name = "bash";
  input.Args = std::string(args);
  ToolEffects effects = ClassifyEffect(input).ToolEffects();
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return {effects, false};
  return {effects, shellsafe::ClassifyBash(StringField(*map, "command")).IsPermissionReader()};
}

namespace {

std::vector<std::string> CommandSegments(std::string_view line) {
  if (std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(line)) {
    return split->Segments;
  }
  std::vector<std::string> pieces{std::string(line)};
  for (std::string_view sep : {"&&", "||", ";", "|", "\n"}) {
    std::vector<std::string> next;
    for (const std::string& piece : pieces) {
      size_t start = 0;
      while (true) {
        size_t at = piece.find(sep, start);
        next.push_back(
            piece.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + sep.size();
      }
    }
    pieces = std::move(next);
  }
  std::vector<std::string> out;
  for (const std::string& piece : pieces) {
    std::string trimmed(TrimSpace(piece));
    if (trimmed.empty() || trimmed.front() == '#') continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::vector<std::string> SegmentWords(std::string_view segment) {
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(segment);
  if (fields.Reason.empty()) return fields.Fields;
  std::vector<std::string> words;
  for (std::string_view word : base::Fields(segment)) {
    std::string w;
    for (char c : word) {
      if (c != '"' && c != '\'') w.push_back(c);
    }
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool SegmentMatches(const PreparedCommand::Segment& want, const PreparedCommand::Segment& have) {
  if (want.Words.empty() || have.Words.empty()) return false;
  if (want.Joined == have.Joined) return true;
  if (want.Words.size() == 1 || want.Words[0] != have.Words[0]) return false;
  return std::all_of(want.Words.begin(), want.Words.end(), [&](const std::string& w) {
    return std::binary_search(have.Sorted.begin(), have.Sorted.end(), w);
  });
}

}  // namespace

PreparedCommand PrepareCommand(std::string_view line) {
  PreparedCommand out;
  for (const std::string& segment : CommandSegments(line)) {
    PreparedCommand::Segment prepared;
    prepared.Words = SegmentWords(segment);
    prepared.Joined = JoinWords(prepared.Words);
    prepared.Sorted = prepared.Words;
    std::sort(prepared.Sorted.begin(), prepared.Sorted.end());
    out.Segments.push_back(std::move(prepared));
  }
  return out;
}

bool CommandMatches(const PreparedCommand& expected, const PreparedCommand& executed) {
  if (expected.Segments.empty()) return false;
  for (const PreparedCommand::Segment& segment : expected.Segments) {
    bool found =
        std::any_of(executed.Segments.begin(), executed.Segments.end(),
                    [&](const PreparedCommand::Segment& h) { return SegmentMatches(segment, h); });
    if (!found) return false;
  }
  return true;
}

bool CommandMatches(std::string_view expected, std::string_view executed) {
  PreparedCommand want = PrepareCommand(expected);
  if (want.Segments.empty()) return false;
  return CommandMatches(want, PrepareCommand(executed));
}

}  // namespace quillmar::evidence
