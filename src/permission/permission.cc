#include "permission/permission.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "permission/bash_approval.h"
#include "permission/bash_commands.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::permission {

namespace {

std::string_view TrimSpace(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

constexpr std::string_view kFileMutationTools[] = {
    "edit_file", "move_file", "multi_edit", "write_file", "delete_range", "delete_symbol",
    "notebook_edit"};

std::string canonicalRuleTool(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  if (trimmed == "bash" || trimmed == "Bash") return "bash";
  if (trimmed == "edit" || trimmed == "Edit" || trimmed == "file_mutation") return "file_mutation";
  return std::string(name);
}

bool ruleToolMatches(std::string_view rule_tool, std::string_view tool) {
  std::string canonical = canonicalRuleTool(rule_tool);
  return canonical == tool || (canonical == "file_mutation" && IsFileMutationTool(tool));
}

bool ruleToolCompatible(std::string_view a, std::string_view b) {
  std::string ca = canonicalRuleTool(a);
  std::string cb = canonicalRuleTool(b);
  return ca == cb ||
         (ca == "file_mutation" && (cb == "file_mutation" || IsFileMutationTool(cb)));
}

bool IsBashFamily(std::string_view tool) { return canonicalRuleTool(tool) == "bash"; }

bool hasGlobMeta(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// Whole-text wildcard match: * any run of bytes, ? one byte, no escapes.
bool matchGlob(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> bashColonPrefixBase(std::string_view subject) {
  if (subject.size() > 2 && subject.ends_with(":*")) {
    return std::string(subject.substr(0, subject.size() - 2));
  }
  return std::nullopt;
}

std::optional<std::string> legacyBashSpaceStarPrefixBase(std::string_view subject) {
  if (subject.size() > 2 && subject.ends_with(" *")) {
    return std::string(subject.substr(0, subject.size() - 2));
  }
  return std::nullopt;
}

std::optional<std::string> bashPrefixBase(std::string_view subject) {
  if (auto base = bashColonPrefixBase(subject)) return base;
  return legacyBashSpaceStarPrefixBase(subject);
}

bool isCaseInsensitivePowerShellCmdlet(std::string_view word) {
  return EqualFold(word, "out-file") || EqualFold(word, "add-content") ||
         EqualFold(word, "set-content");
}

std::optional<std::vector<std::string>> StaticWords(std::string_view text) {
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(text);
  if (!fields.reason.empty()) return std::nullopt;
  return std::move(fields.fields);
}

// Strict prefix matching for allow rules: both texts split into static
// words, and the base's words lead the command's.
bool bashPrefixMatches(std::string_view base, std::string_view command) {
  std::optional<std::string> normalized = shellsafe::NormalizeBashSafeRedirectsForMatch(command);
  std::string text = normalized ? *normalized : std::string(command);
  std::optional<std::vector<std::string>> base_words = StaticWords(base);
  std::optional<std::vector<std::string>> words = StaticWords(text);
  if (!base_words || !words || base_words->empty() || words->size() < base_words->size()) {
    return false;
  }
  for (size_t k = 0; k < base_words->size(); ++k) {
    if ((*base_words)[k] != (*words)[k]) return false;
  }
  return true;
}

bool ruleSubjectMatches(const Rule& rule, std::string_view subject) {
  if (rule.Literal) return rule.Subject == subject;
  if (IsBashFamily(rule.Tool)) {
    if (std::optional<std::string> base = bashPrefixBase(rule.Subject)) {
      return bashPrefixMatches(*base, subject);
    }
  }
  return matchGlob(rule.Subject, subject);
}

// What raw matching reads of one bash subject, computed once however many
// rules are tried.
class RawSubject {
 public:
  explicit RawSubject(std::string_view command) : command_(command) {}

  std::string_view command() const { return command_; }

  const std::optional<shellparse::ApprovalFeatures>& features() {
    if (!features_done_) {
      features_ = shellparse::AnalyzeApprovalFeatures(command_);
      features_done_ = true;
    }
    return features_;
  }

  const detail::RunCommands& run() {
    if (!run_done_) {
      run_ = detail::CommandsRunBy(command_);
      run_done_ = true;
    }
    return run_;
  }

 private:
  std::string_view command_;
  bool features_done_ = false;
  std::optional<shellparse::ApprovalFeatures> features_;
  bool run_done_ = false;
  detail::RunCommands run_;
};

bool rawBashPrefixMatches(std::string_view base, RawSubject& subject) {
  std::optional<std::vector<std::string>> base_words = StaticWords(base);
  bool cmdlet = base_words && !base_words->empty() &&
                isCaseInsensitivePowerShellCmdlet((*base_words)[0]);
  if (base_words && !base_words->empty()) {
    const auto& features = subject.features();
    if (features && features->CommandPrefix.size() >= base_words->size()) {
      bool all = true;
      for (size_t k = 0; k < base_words->size() && all; ++k) {
        const std::string& want = (*base_words)[k];
        const std::string& got = features->CommandPrefix[k];
        all = k == 0 && cmdlet ? EqualFold(want, got) : want == got;
      }
      if (all) return true;
    }
  }
  std::string_view b = TrimSpace(base);
  std::string_view c = TrimSpace(subject.command());
  if (!b.empty()) {
    if (b == c) return true;
    if (cmdlet && EqualFold(b, c)) return true;
    if (b.size() < c.size()) {
      std::string_view head = c.substr(0, b.size());
      char next = c[b.size()];
      bool boundary = next == ' ' || next == '\t' || next == '\n' || next == '\r';
      if (boundary && (head == b || (cmdlet && EqualFold(head, b)))) return true;
    }
  }
  // Every command the line may run, wrappers and nesting taken off, so that
  // a deny or ask rule cannot be stepped around.
  if (base_words && !base_words->empty()) {
    for (const detail::CommandWords& command : subject.run().commands) {
      if (detail::CommandMatchesBase(command, *base_words)) return true;
    }
  }
  return false;
}

bool rawRuleSubjectMatches(const Rule& rule, RawSubject& subject) {
  std::string_view text = subject.command();
  if (rule.Literal && rule.Subject == text) return true;
  bool bash = IsBashFamily(rule.Tool);
  if (bash && !rule.Literal) {
    if (std::optional<std::string> base = bashPrefixBase(rule.Subject)) {
      return rawBashPrefixMatches(*base, subject);
    }
  }
  if (!rule.Literal && matchGlob(rule.Subject, text)) return true;
  if (!bash) return false;
  // Literal and glob rules meet each command the line runs and each command
  // line it hands on as text, too.
  auto meets = [&](std::string_view text) {
    return rule.Literal ? rule.Subject == TrimSpace(text) : matchGlob(rule.Subject, TrimSpace(text));
  };
  const detail::RunCommands& run = subject.run();
  for (const detail::CommandWords& command : run.commands) {
    for (const std::string& command_text : detail::CommandTexts(command)) {
      if (meets(command_text)) return true;
    }
  }
  for (const std::string& line : run.lines) {
    if (meets(line)) return true;
  }
  return false;
}

// A rule of a matching tool that has no subject matches every subject; one
// with a subject never matches an empty subject.
bool RuleApplies(const Rule& rule, std::string_view tool, std::string_view subject) {
  return ruleToolMatches(rule.Tool, tool) && (rule.Subject.empty() || !subject.empty());
}

const Rule* matchAny(const std::vector<Rule>& rules, std::string_view tool,
                     std::string_view subject) {
  for (const Rule& rule : rules) {
    if (!RuleApplies(rule, tool, subject)) continue;
    if (rule.Subject.empty() || ruleSubjectMatches(rule, subject)) return &rule;
  }
  return nullptr;
}

const Rule* matchAnyRaw(const std::vector<Rule>& rules, std::string_view tool,
                        std::string_view subject) {
  std::optional<RawSubject> raw;
  for (const Rule& rule : rules) {
    if (!RuleApplies(rule, tool, subject)) continue;
    if (rule.Subject.empty()) return &rule;
    if (!IsBashFamily(tool)) {
      if (ruleSubjectMatches(rule, subject)) return &rule;
      continue;
    }
    if (!raw) raw.emplace(subject);
    if (rawRuleSubjectMatches(rule, *raw)) return &rule;
  }
  return nullptr;
}

const Rule* matchAnyExact(const std::vector<Rule>& rules, std::string_view tool,
                          std::string_view subject) {
  if (subject.empty()) return nullptr;
  for (const Rule& rule : rules) {
    if (!ruleToolMatches(rule.Tool, tool) || rule.Subject != subject) continue;
    if (rule.Literal || !hasGlobMeta(rule.Subject)) return &rule;
  }
  return nullptr;
}

bool bashSubjectRequiresExactRule(std::string_view tool, std::string_view subject) {
  return IsBashFamily(tool) && classifyBashApproval(subject) != 0;
}

const Rule* matchAnyAllow(const std::vector<Rule>& rules, std::string_view tool,
                          std::string_view subject) {
  if (const Rule* exact = matchAnyExact(rules, tool, subject)) return exact;
  if (bashSubjectRequiresExactRule(tool, subject)) return nullptr;
  return matchAny(rules, tool, subject);
}

std::vector<Rule> parseRules(const std::vector<std::string>& texts) {
  std::vector<Rule> rules;
  for (const std::string& text : texts) {
    if (std::optional<Rule> rule = ParseRule(text)) rules.push_back(std::move(*rule));
  }
  return rules;
}

// A bare deny of one of the PowerShell file-writing cmdlets also denies the
// bash commands of that name.
std::optional<std::string_view> legacyBarePowerShellDenyCmdlet(const Rule& rule) {
  if (!rule.Subject.empty()) return std::nullopt;
  std::string tool = Lower(TrimSpace(rule.Tool));
  if (tool == "out-file") return "Out-File:*";
  if (tool == "add-content") return "Add-Content:*";
  if (tool == "set-content") return "Set-Content:*";
  return std::nullopt;
}

std::vector<Rule> parseDenyRules(const std::vector<std::string>& texts) {
  std::vector<Rule> rules;
  for (const std::string& text : texts) {
    std::optional<Rule> rule = ParseRule(text);
    if (!rule) continue;
    std::optional<std::string_view> cmdlet = legacyBarePowerShellDenyCmdlet(*rule);
    rules.push_back(std::move(*rule));
    if (cmdlet) rules.push_back(Rule{"Bash", std::string(*cmdlet), false});
  }
  return rules;
}

std::string stringArg(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

struct DangerRow {
  std::string_view glob;
  std::string_view warning;
};

constexpr DangerRow kDangerTable[] = {
    {"rm -rf*", "recursive delete"},
    {"rm -r *", "recursive delete"},
    {"rm -fr*", "recursive delete"},
    {"git push*--force*", "force push"},
    {"git push*-f*", "force push"},
    {"git reset --hard*", "hard reset"},
    {"git clean -f*", "force clean"},
    {"git restore*", "discards uncommitted changes"},
    {"git checkout -- *", "discards uncommitted changes"},
    {"git checkout .*", "discards uncommitted changes"},
    {"git stash drop*", "drops stashed changes"},
    {"git stash clear*", "drops stashed changes"},
    {"chmod 777*", "world-writable"},
    {"chmod -R 777*", "world-writable recursive"},
    {"chown *", "ownership change"},
    {"sudo *", "superuser"},
    {"mkfs*", "filesystem format"},
    {"dd if=*", "raw device write"},
    {"fdisk*", "partition table"},
    {"> /dev/*", "device overwrite"},
};

}  // namespace

std::string String(Decision decision) {
  switch (decision) {
    case Decision::Allow: return "allow";
    case Decision::Ask: return "ask";
    case Decision::Deny: return "deny";
  }
  return "unknown";
}

Decision ParseDecision(std::string_view text) {
  std::string lowered = Lower(TrimSpace(text));
  if (lowered == "deny") return Decision::Deny;
  if (lowered == "allow") return Decision::Allow;
  return Decision::Ask;
}

std::optional<Rule> ParseRule(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  size_t eq = trimmed.find('=');
  size_t paren = trimmed.find('(');
  if (eq != std::string_view::npos && eq > 0 && (paren == std::string_view::npos || eq < paren)) {
    std::string_view tool = TrimSpace(trimmed.substr(0, eq));
    if (tool.empty()) return std::nullopt;
    return Rule{std::string(tool), std::string(trimmed.substr(eq + 1)), true};
  }
  if (paren != std::string_view::npos && trimmed.back() == ')') {
    std::string_view tool = TrimSpace(trimmed.substr(0, paren));
    if (tool.empty()) return std::nullopt;
    return Rule{std::string(tool),
                std::string(trimmed.substr(paren + 1, trimmed.size() - paren - 2)), false};
  }
  return Rule{std::string(trimmed), "", false};
}

Policy New(std::string_view mode, const std::vector<std::string>& allow,
           const std::vector<std::string>& ask, const std::vector<std::string>& deny) {
  Policy policy;
  policy.Mode = ParseDecision(mode);
  policy.Allow = parseRules(allow);
  policy.Ask = parseRules(ask);
  policy.Deny = parseDenyRules(deny);
  return policy;
}

Policy Policy::WithSessionAllow(const std::vector<std::string>& rules) const {
  Policy copy = *this;
  for (Rule& rule : parseRules(rules)) copy.SessionAllow.push_back(std::move(rule));
  return copy;
}

Policy Policy::WithAllowDynamicBashFallback(bool allow) const {
  Policy copy = *this;
  copy.AllowDynamicBash = allow;
  return copy;
}

Decision Policy::Decide(std::string_view tool, bool read_only,
                        std::string_view arguments_json) const {
  return DecideSubjects(tool, read_only, Subjects(arguments_json));
}

Decision Policy::DecideSubjects(std::string_view tool, bool read_only,
                                const std::vector<std::string>& subjects) const {
  if (subjects.empty()) return DecideSubject(tool, read_only, "");
  bool ask = false;
  for (const std::string& subject : subjects) {
    Decision decision = DecideSubject(tool, read_only, subject);
    if (decision == Decision::Deny) return Decision::Deny;
    ask = ask || decision == Decision::Ask;
  }
  return ask ? Decision::Ask : Decision::Allow;
}

Decision Policy::DecideSubject(std::string_view tool, bool read_only,
                               std::string_view subject) const {
  if (!IsBashFamily(tool)) {
    if (matchAny(Deny, tool, subject)) return Decision::Deny;
    if (matchAny(SessionAllow, tool, subject)) return Decision::Allow;
    if (matchAny(Ask, tool, subject)) return Decision::Ask;
    if (matchAny(Allow, tool, subject)) return Decision::Allow;
    if (read_only) return Decision::Allow;
    return Mode;
  }
  int approval_class = classifyBashApproval(subject);
  std::vector<std::string> segments = DecomposeBashCommand(subject);
  if (matchAnyRaw(Deny, tool, subject)) return Decision::Deny;
  if (matchAnyExact(SessionAllow, tool, subject)) return Decision::Allow;
  if (approval_class == 0 && segments.empty() && matchAnyAllow(SessionAllow, tool, subject)) {
    return Decision::Allow;
  }
  if (matchAnyRaw(Ask, tool, subject)) return Decision::Ask;
  if (matchAnyExact(Allow, tool, subject)) return Decision::Allow;
  if (!segments.empty()) return decideBashSegments(read_only, segments);
  if (approval_class == 2) {
    if (Mode == Decision::Deny) return Decision::Deny;
    if (AllowDynamicBash && Mode == Decision::Allow) return Decision::Allow;
    return Decision::Ask;
  }
  if (approval_class == 1) return read_only ? Decision::Allow : Mode;
  if (matchAnyAllow(Allow, tool, subject)) return Decision::Allow;
  if (read_only) return Decision::Allow;
  return Mode;
}

Decision Policy::decideBashSegments(bool read_only,
                                    const std::vector<std::string>& segments) const {
  bool ask = false;
  for (const std::string& segment : segments) {
    bool segment_read_only = read_only || IsReadOnlyBashSubject(segment);
    Decision decision = DecideSubject("bash", segment_read_only, segment);
    if (decision == Decision::Deny) return Decision::Deny;
    ask = ask || decision == Decision::Ask;
  }
  return ask ? Decision::Ask : Decision::Allow;
}

bool Policy::ExplicitlyDenies(std::string_view tool, std::string_view arguments_json) const {
  std::vector<std::string> subjects = Subjects(arguments_json);
  if (subjects.empty()) subjects.emplace_back();
  for (const std::string& subject : subjects) {
    if (matchAnyRaw(Deny, tool, subject)) return true;
  }
  return false;
}

std::optional<std::string> Policy::MatchedRule(std::string_view tool, Decision decision,
                                               std::string_view arguments_json) const {
  const std::vector<Rule>* rules = nullptr;
  if (decision == Decision::Ask) rules = &Ask;
  if (decision == Decision::Deny) rules = &Deny;
  if (rules == nullptr) return std::nullopt;
  std::vector<std::string> subjects = Subjects(arguments_json);
  if (subjects.empty()) subjects.emplace_back();
  bool bash = IsBashFamily(tool);
  for (const std::string& subject : subjects) {
    std::vector<std::string> candidates{subject};
    if (bash) {
      for (std::string& segment : DecomposeBashCommand(subject)) {
        candidates.push_back(std::move(segment));
      }
    }
    for (const std::string& candidate : candidates) {
      if (DecideSubject(tool, false, candidate) != decision) continue;
      const Rule* rule = bash ? matchAnyRaw(*rules, tool, candidate)
                              : matchAny(*rules, tool, candidate);
      if (rule) return ruleConfigString(*rule);
    }
  }
  return std::nullopt;
}

bool RuleMatchesString(std::string_view rule_text, std::string_view tool,
                       std::string_view subject) {
  std::optional<Rule> rule = ParseRule(rule_text);
  if (!rule) return false;
  return matchAnyAllow({*rule}, tool, subject) != nullptr;
}

bool RuleCoversString(std::string_view existing_text, std::string_view candidate_text) {
  std::optional<Rule> existing = ParseRule(existing_text);
  std::optional<Rule> candidate = ParseRule(candidate_text);
  if (!existing || !candidate || !ruleToolCompatible(existing->Tool, candidate->Tool)) {
    return false;
  }
  if (candidate->Subject.empty()) return existing->Subject.empty();
  bool candidate_bash = IsBashFamily(candidate->Tool);
  if (candidate_bash && (candidate->Literal || !hasGlobMeta(candidate->Subject)) &&
      classifyBashApproval(candidate->Subject) != 0) {
    return matchAnyExact({*existing}, "bash", candidate->Subject) != nullptr;
  }
  if (existing->Subject.empty()) return true;
  if (candidate_bash && IsBashFamily(existing->Tool)) {
    std::optional<std::string> existing_base = bashPrefixBase(existing->Subject);
    std::optional<std::string> candidate_base = bashPrefixBase(candidate->Subject);
    if (existing_base && candidate_base) return *existing_base == *candidate_base;
  }
  if (!candidate->Literal && hasGlobMeta(candidate->Subject)) {
    return !existing->Literal && existing->Subject == candidate->Subject;
  }
  return ruleSubjectMatches(*existing, candidate->Subject);
}

std::vector<std::string> Subjects(std::string_view arguments_json) {
  if (TrimSpace(arguments_json).empty()) return {};
  nlohmann::json args = nlohmann::json::parse(arguments_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_object()) return {};
  std::string source = stringArg(args, "source_path");
  std::string destination = stringArg(args, "destination_path");
  if (!source.empty() && !destination.empty()) {
    if (source == destination) return {source};
    return {source, destination};
  }
  for (const char* key :
       {"command", "file_path", "path", "source_path", "destination_path", "pattern"}) {
    std::string value = stringArg(args, key);
    if (!value.empty()) return {value};
  }
  return {};
}

std::string Subject(std::string_view arguments_json) {
  std::vector<std::string> subjects = Subjects(arguments_json);
  return subjects.empty() ? std::string() : subjects.front();
}

bool IsFileMutationTool(std::string_view tool) {
  for (std::string_view name : kFileMutationTools) {
    if (tool == name) return true;
  }
  return false;
}

std::string BashDangerWarning(std::string_view command) {
  std::string_view trimmed = TrimSpace(command);
  for (const DangerRow& row : kDangerTable) {
    if (matchGlob(row.glob, trimmed)) return std::string(row.warning);
  }
  return {};
}

std::string ruleConfigString(const Rule& rule) {
  if (rule.Subject.empty()) return rule.Tool;
  if (rule.Literal) return rule.Tool + "=" + rule.Subject;
  return rule.Tool + "(" + rule.Subject + ")";
}

}  // namespace quillmar::permission
