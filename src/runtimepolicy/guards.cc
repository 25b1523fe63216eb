#include "runtimepolicy/guards.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/one_of.h"
#include "base/text.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"
#include "taskcontract/writer.h"

namespace quillmar::runtimepolicy {

namespace {

using taskcontract::Obligation;

GuardDecision Refuse(GuardAction action, std::string_view reason, std::string_view message) {
  GuardDecision decision;
  decision.Action = action;
  decision.Reasons.emplace_back(reason);
  decision.Message = std::string(message);
  return decision;
}

bool IsShellTool(std::string_view name) {
  std::string lowered = base::ToLower(base::TrimSpace(name));
  return lowered == "bash" || lowered == "shell";
}

bool IsOutwardWord(std::string_view word) {
  return base::OneOf(word, {"push", "publish", "deploy"});
}

// A part of a command line whose effects the classifier cannot vouch for
// reaches outside when it names an outward action in any of its words
// (quotes and leading dashes aside, so that `sh -c 'git push'`, `xargs git
// push` and `--push` all count) or runs a cluster client.
bool UnknownSegmentReachesOutside(std::string_view segment) {
  std::vector<std::string_view> words = base::Fields(segment);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    while (!word.empty() && base::OneOf(word.substr(0, 1), {"\"", "'", "`", "(", "$"})) {
      word.remove_prefix(1);
    }
    while (!word.empty() && base::OneOf(word.substr(word.size() - 1), {"\"", "'", "`", ")", ";"})) {
      word.remove_suffix(1);
    }
    std::string_view bare = word;
    while (bare.starts_with("-")) bare.remove_prefix(1);
    if (IsOutwardWord(base::ToLower(bare))) return true;
    // Where a word is a program (the first, or the script of a -c), its name
    // counts too: ./deploy.sh deploys, kubectl and helm drive clusters.
    if (i == 0 || words[i - 1] == "-c") {
      std::string name = shellsafe::NormalizedCommandName(word);
      std::string_view stem = name;
      if (size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = stem.substr(0, dot);
      }
      if (IsOutwardWord(stem) || base::OneOf(name, {"kubectl", "helm"})) return true;
    }
  }
  return false;
}

bool CommandReachesOutside(std::string_view command) {
  if (command.empty()) return false;
  if (shellsafe::ClassifyBash(command).Mutations & shellsafe::kMutationExternalState) return true;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  if (!split) return UnknownSegmentReachesOutside(command);
  for (const std::string& segment : split->Segments) {
    shellsafe::CommandEffect effect = shellsafe::ClassifyBash(segment);
    if (effect.Certainty == shellsafe::kCertaintyKnown) {
      if (effect.Mutations & shellsafe::kMutationExternalState) return true;
      continue;
    }
    if (UnknownSegmentReachesOutside(segment)) return true;
  }
  return false;
}

Obligation MultiFileObligation(std::string_view kind, std::vector<evidence::TargetKey> targets) {
  Obligation obligation;
  obligation.Kind = std::string(kind);
  obligation.Enforcement = taskcontract::kEnforcementRequired;
  obligation.Origin = std::string(taskcontract::kReasonMultiFile);
  obligation.Targets = std::move(targets);
  return obligation;
}

bool IsWorkspaceKey(std::string_view key) {
  return key.starts_with("file:") || key.starts_with("dir:");
}

// What a write requires before it runs: its class's own preconditions, or,
// when it widens the turn's writes to a second file, a todo list and
// acceptance criteria, unless every write so far and this one only touch
// documentation.
std::vector<Obligation> CumulativeWritePreconditions(const CallContext& context,
                                                     const taskcontract::WriterDuties& duties) {
  if (!duties.Preconditions.empty()) return duties.Preconditions;
  std::vector<evidence::TargetKey> call_targets;
  for (const evidence::TargetKey& key : context.Profile.TargetKeys()) {
    if (IsWorkspaceKey(key)) call_targets.push_back(key);
  }
  if (context.Profile.Known && context.Profile.WorkspaceWrite && call_targets.empty() &&
      !context.PriorWriteTargets.empty()) {
    return {MultiFileObligation(taskcontract::kObligationTodo, {}),
            MultiFileObligation(taskcontract::kObligationAcceptanceCriteria, {})};
  }
  std::vector<evidence::TargetKey> touched = context.PriorWriteTargets;
  for (const evidence::TargetKey& key : call_targets) {
    if (std::find(touched.begin(), touched.end(), key) == touched.end()) touched.push_back(key);
  }
  bool production =
      context.PriorProductionWrite ||
      std::any_of(duties.Obligations.begin(), duties.Obligations.end(),
                  [](const Obligation& o) { return o.Origin != taskcontract::kReasonDocsEdit; });
  if (touched.size() >= 2 && production) {
    return {MultiFileObligation(taskcontract::kObligationTodo, touched),
            MultiFileObligation(taskcontract::kObligationAcceptanceCriteria, touched)};
  }
  return {};
}

}  // namespace

std::string BashCommand(std::string_view tool_name, std::string_view args) {
  if (!IsShellTool(tool_name)) return "";
  nlohmann::json value = nlohmann::json::parse(args, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return "";
  auto command = value.find("command");
  if (command == value.end() || !command->is_string()) return "";
  return std::string(base::TrimSpace(command->get_ref<const std::string&>()));
}

bool IsExternalCall(const CallContext& context) {
  if (context.Profile.ExternalState) return true;
  std::string name = base::ToLower(base::TrimSpace(context.ToolName));
  for (std::string_view word : {"deploy", "publish", "push"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return CommandReachesOutside(BashCommand(context.ToolName, context.Args));
}

GuardDecision PlanGuard::BeforeTool(const CallContext& context) const {
  if (context.PlanReadOnly && context.Profile.MutatesState()) {
    return Refuse(kGuardBlock, "plan_boundary",
                  "blocked: plan mode forbids workspace mutations until the plan is approved");
  }
  return {};
}

GuardDecision ConstraintGuard::BeforeTool(const CallContext& context) const {
  if (context.Profile.MutatesState() && !constraints_.AllowsMutation()) {
    return Refuse(kGuardBlock, taskcontract::kReasonUserConstraint,
                  "blocked: the current constraints forbid state mutation");
  }
  if (constraints_.ForbidExternal && IsExternalCall(context)) {
    return Refuse(kGuardBlock, taskcontract::kReasonUserConstraint,
                  "blocked: the current constraints forbid push/publish/deploy-style actions");
  }
  if (!context.Verification) return {};
  if (constraints_.ForbidTests) {
    return Refuse(kGuardBlock, taskcontract::kReasonUserConstraint,
                  "blocked: the current constraints forbid verification commands");
  }
  if (constraints_.AllowsCommand(BashCommand(context.ToolName, context.Args))) return {};
  return Refuse(kGuardBlock, taskcontract::kReasonUserConstraint,
                "blocked: verification command is outside the user allowlist");
}

GuardDecision MutationDependencyGuard::BeforeTool(const CallContext& context) const {
  if (blocked_ && (context.Profile.MutatesState() || context.Verification)) {
    return Refuse(kGuardBlock, "receipt",
                  "blocked: an earlier mutation in this batch failed; later mutations and "
                  "verifications cannot run");
  }
  return {};
}

GuardDecision ContractPreconditionGuard::BeforeTool(const CallContext& context) const {
  if (!context.Profile.MutatesState() || context.Profile.ReadOnly || context.Verification) {
    return {};
  }
  taskcontract::WriterDuties duties =
      taskcontract::MapWriter(0, context.WorkspaceRoot, context.TestsForbidden, context.Profile);
  std::vector<Obligation> required = CumulativeWritePreconditions(context, duties);
  if (required.empty()) return {};
  std::vector<Obligation> missing;
  for (const Obligation& obligation : required) {
    bool absent =
        (obligation.Kind == taskcontract::kObligationTodo && !has_todo_ && !context.HasTodo) ||
        (obligation.Kind == taskcontract::kObligationAcceptanceCriteria && !has_criteria_ &&
         !context.HasCriteria);
    if (absent) missing.push_back(obligation);
  }
  GuardDecision decision;
  if (missing.empty()) {
    decision.Action = kGuardRequire;
    decision.Preconditions = std::move(required);
    return decision;
  }
  decision = Refuse(kGuardBlock, "first_writer",
                    "blocked: establish a concrete todo and acceptance criteria before this "
                    "class of write");
  decision.Preconditions = std::move(missing);
  return decision;
}

GuardDecision OpaqueWriterGuard::BeforeTool(const CallContext& context) const {
  if (context.Profile.Known || context.Profile.ReadOnly || IsShellTool(context.ToolName)) return {};
  if (context.Interactive) {
    return Refuse(kGuardAsk, taskcontract::kReasonOpaqueWriter,
                  "unknown writer requires explicit approval");
  }
  return Refuse(kGuardBlock, taskcontract::kReasonOpaqueWriter,
                "blocked: unknown writer cannot run without an interactive approval channel");
}

}  // namespace quillmar::runtimepolicy
