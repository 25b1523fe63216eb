#include "permission/permission.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "permission/bash_approval.h"
#include "permission/bash_commands.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::permission {

namespace {

constexpr std::string_view kFileMutationTools[] = {
    "edit_file", "move_file", "multi_edit", "write_file", "delete_range", "delete_symbol",
    "notebook_edit"};

std::string CanonicalRuleTool(std::string_view name) {
  std::string_view trimmed = base::TrimAsciiSpace(name);
  if (trimmed == "bash" || trimmed == "Bash") return "bash";
  if (trimmed == "edit" || trimmed == "Edit" || trimmed == "file_mutation") return "file_mutation";
  return std::string(name);
}

bool RuleToolMatches(std::string_view rule_tool, std::string_view tool) {
  std::string canonical = CanonicalRuleTool(rule_tool);
  return canonical == tool || (canonical == "file_mutation" && IsFileMutationTool(tool));
}

bool RuleToolCompatible(std::string_view a, std::string_view b) {
  std::string ca = CanonicalRuleTool(a);
  std::string cb = CanonicalRuleTool(b);
  return ca == cb ||
         (ca == "file_mutation" && (cb == "file_mutation" || IsFileMutationTool(cb)));
}

bool IsBashFamily(std::string_view tool) { return CanonicalRuleTool(tool) == "bash"; }

bool HasGlobMeta(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// Whole-text wildcard match: * any run of bytes, ? one byte, no escapes.
bool MatchGlob(std::string_view pattern, std::string_view text) {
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

std::optional<std::string> BashColonPrefixBase(std::string_view subject) {
  if (subject.size() > 2 && subject.ends_with(":*")) {
    return std::string(subject.substr(0, subject.size() - 2));
  }
  return std::nullopt;
}

std::optional<std::string> LegacyBashSpaceStarPrefixBase(std::string_view subject) {
  if (subject.size() > 2 && subject.ends_with(" *")) {
    return std::string(subject.substr(0, subject.size() - 2));
  }
  return std::nullopt;
}

std::optional<std::string> BashPrefixBase(std::string_view subject) {
  if (auto base = BashColonPrefixBase(subject)) return base;
  return LegacyBashSpaceStarPrefixBase(subject);
}

bool IsCaseInsensitivePowerShellCmdlet(std::string_view word) {
  return base::EqualFoldAscii(word, "out-file") || base::EqualFoldAscii(word, "add-content") ||
         base::EqualFoldAscii(word, "set-content");
}

using Words = std::vector<std::string>;
using WordsRef = std::shared_ptr<const std::optional<Words>>;

std::optional<Words> StaticWords(std::string_view text) {
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(text);
  if (!fields.Reason.empty()) return std::nullopt;
  return std::move(fields.Fields);
}

// The static words of a bash prefix rule's base (nullptr for other rules).
WordsRef ReadBaseWords(const Rule& rule) {
  if (rule.Literal || !IsBashFamily(rule.Tool)) return nullptr;
  std::optional<std::string> base = BashPrefixBase(rule.Subject);
  if (!base) return nullptr;
  return std::make_shared<const std::optional<Words>>(StaticWords(*base));
}

WordsRef BaseWords(const Rule& rule) {
  return rule.BaseWords ? rule.BaseWords : ReadBaseWords(rule);
}

}  // namespace

namespace detail {

// What matching reads of one subject, each part computed at most once
// however many rules are tried.
class SubjectView {
 public:
  explicit SubjectView(std::string_view text) : text_(text) {}

  std::string_view Text() const { return text_; }

  int ApprovalClass() { return Approval().ApprovalClass; }
  // Whether a limit of the analysis was reached: then every deny and ask
  // rule counts as matched.
  bool Incomplete() { return Run().Incomplete; }
  const Words& Segments() { return Approval().Segments; }

  // The static words after harmless redirections are cut, for strict
  // (allow) prefix matching.
  const std::optional<Words>& StrictWords() {
    if (!strict_done_) {
      std::optional<std::string> normalized = shellsafe::NormalizeBashSafeRedirectsForMatch(text_);
      strict_words_ = StaticWords(normalized ? *normalized : text_);
      strict_done_ = true;
    }
    return strict_words_;
  }

  const std::optional<shellparse::ApprovalFeatures>& Features() {
    if (!features_done_) {
      features_ = shellparse::AnalyzeApprovalFeatures(text_);
      features_done_ = true;
    }
    return features_;
  }

  const detail::RunCommands& Run() {
    if (!run_) run_ = detail::CommandsRunBy(text_);
    return *run_;
  }

  // How many leading words a prefix rule must name to grant the command:
  // past every word that makes its program (or a program it wraps) run
  // another program, load configuration from elsewhere or write outside
  // the workspace, and past the name of every program it wraps.
  size_t GrantNeed() {
    if (grant_need_) return *grant_need_;
    size_t need = 0;
    if (const std::optional<Words>& words = StrictWords()) {
      for (size_t k : shellsafe::EscalatingWords(*words)) need = std::max(need, k + 1);
      const detail::RunCommands& run = Run();
      if (!run.Lines.empty()) need = words->size();
      for (size_t c = 1; c < run.Commands.size() && need < words->size(); ++c) {
        std::optional<size_t> start = SuffixStart(*words, run.Commands[c]);
        if (!start) {
          need = words->size();
          break;
        }
        need = std::max(need, *start + 1);
        std::vector<std::string> inner(words->begin() + static_cast<std::ptrdiff_t>(*start),
                                       words->end());
        for (size_t k : shellsafe::EscalatingWords(inner)) need = std::max(need, *start + k + 1);
      }
    }
    grant_need_ = need;
    return need;
  }

  // ClassifyBash finds the text a permission reader.
  bool ReadOnly() {
    if (!read_only_) read_only_ = IsReadOnlyBashSubject(text_);
    return *read_only_;
  }

 private:
  const BashApprovalAnalysis& Approval() {
    if (!approval_) approval_ = AnalyzeBashApproval(text_, Run());
    return *approval_;
  }

  std::string_view text_;
  std::optional<BashApprovalAnalysis> approval_;
  bool strict_done_ = false;
  std::optional<Words> strict_words_;
  bool features_done_ = false;
  std::optional<shellparse::ApprovalFeatures> features_;
  // Where command's words end words, when they do.
  static std::optional<size_t> SuffixStart(const Words& words,
                                           const detail::CommandWords& command) {
    if (command.size() > words.size()) return std::nullopt;
    size_t start = words.size() - command.size();
    for (size_t k = 0; k < command.size(); ++k) {
      if (command[k].Dynamic || command[k].Value != words[start + k]) return std::nullopt;
    }
    return start;
  }

  std::optional<detail::RunCommands> run_;
  std::optional<bool> read_only_;
  std::optional<size_t> grant_need_;
};

// The subjects one call's decision reads, each analysed once however often
// the decision, its segments and its explanation come back to it, and the
// decisions already made on them.
class SubjectViews {
 public:
  SubjectView& Get(std::string_view text) {
    auto it = views_.find(text);
    if (it == views_.end()) {
      texts_.push_back(std::make_unique<std::string>(text));
      std::string_view key = *texts_.back();
      it = views_.emplace(key, std::make_unique<SubjectView>(key)).first;
    }
    return *it->second;
  }

  // The decision of a subject, once made; std::map keeps the reference
  // valid while deciding other subjects.
  std::optional<Decision>& Decided(std::string_view tool, bool read_only, std::string_view text) {
    return decided_[std::make_tuple(std::string(tool), read_only, std::string(text))];
  }

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
  std::unordered_map<std::string_view, std::unique_ptr<SubjectView>> views_;
  std::map<std::tuple<std::string, bool, std::string>, std::optional<Decision>> decided_;
};

size_t PrefixWordsToGrant(std::string_view command) { return SubjectView(command).GrantNeed(); }

}  // namespace detail

namespace {

using detail::SubjectView;

// Strict prefix matching for allow rules: both texts split into static
// words, and the base's words lead the command's.
bool BashPrefixMatches(const std::optional<Words>& base_words, SubjectView& subject) {
  const std::optional<Words>& words = subject.StrictWords();
  if (!base_words || !words || base_words->empty() || words->size() < base_words->size()) {
    return false;
  }
  for (size_t k = 0; k < base_words->size(); ++k) {
    if ((*base_words)[k] != (*words)[k]) return false;
  }
  // A prefix grants its program with ordinary options: words that take it
  // further must be among the rule's own.
  return subject.GrantNeed() <= base_words->size();
}

bool RuleSubjectMatches(const Rule& rule, SubjectView& subject) {
  if (rule.Literal) return rule.Subject == subject.Text();
  if (WordsRef base_words = BaseWords(rule)) return BashPrefixMatches(*base_words, subject);
  return MatchGlob(rule.Subject, subject.Text());
}

bool RawBashPrefixMatches(std::string_view base, const std::optional<Words>& base_words,
                          SubjectView& subject) {
  bool cmdlet = base_words && !base_words->empty() &&
                IsCaseInsensitivePowerShellCmdlet((*base_words)[0]);
  if (base_words && !base_words->empty()) {
    const auto& features = subject.Features();
    if (features && features->CommandPrefix.size() >= base_words->size()) {
      bool all = true;
      for (size_t k = 0; k < base_words->size() && all; ++k) {
        const std::string& want = (*base_words)[k];
        const std::string& got = features->CommandPrefix[k];
        all = k == 0 && cmdlet ? base::EqualFoldAscii(want, got) : want == got;
      }
      if (all) return true;
    }
  }
  std::string_view b = base::TrimAsciiSpace(base);
  std::string_view c = base::TrimAsciiSpace(subject.Text());
  if (!b.empty()) {
    if (b == c) return true;
    if (cmdlet && base::EqualFoldAscii(b, c)) return true;
    if (b.size() < c.size()) {
      std::string_view head = c.substr(0, b.size());
      char next = c[b.size()];
      bool boundary = next == ' ' || next == '\t' || next == '\n' || next == '\r';
      if (boundary && (head == b || (cmdlet && base::EqualFoldAscii(head, b)))) return true;
    }
  }
  // Every command the line may run, wrappers and nesting taken off, so that
  // a deny or ask rule cannot be stepped around.
  if (base_words && !base_words->empty()) {
    for (const detail::CommandWords& command : subject.Run().Commands) {
      if (detail::CommandMatchesBase(command, *base_words)) return true;
    }
  }
  return false;
}

std::string RuleProgramKey(const Rule& rule);

bool NamesProgram(const Rule& rule, const std::vector<std::string>& named) {
  std::string key = RuleProgramKey(rule);
  if (key.empty()) return false;
  for (const std::string& word : named) {
    if (word == key) return true;
  }
  return false;
}

bool RawRuleSubjectMatches(const Rule& rule, SubjectView& subject) {
  std::string_view text = subject.Text();
  if (IsBashFamily(rule.Tool)) {
    // Past a limit of the analysis some command may be unseen: fail closed.
    if (subject.Incomplete()) return true;
    // A line that does not parse runs its lines before the fault: a word
    // naming the rule's program may be one of them.
    if (subject.Run().Unparsed && NamesProgram(rule, subject.Run().NamedPrograms)) return true;
  }
  if (rule.Literal && rule.Subject == text) return true;
  if (WordsRef base_words = BaseWords(rule)) {
    std::optional<std::string> base = BashPrefixBase(rule.Subject);
    return RawBashPrefixMatches(*base, *base_words, subject);
  }
  if (!rule.Literal && MatchGlob(rule.Subject, text)) return true;
  if (!IsBashFamily(rule.Tool)) return false;
  // Literal and glob rules meet each command the line runs and each command
  // line it hands on as text, too.
  auto meets = [&](std::string_view candidate) {
    candidate = base::TrimAsciiSpace(candidate);
    return rule.Literal ? rule.Subject == candidate : MatchGlob(rule.Subject, candidate);
  };
  const detail::RunCommands& run = subject.Run();
  for (const detail::CommandWords& command : run.Commands) {
    for (const std::string& command_text : detail::CommandTexts(command)) {
      if (meets(command_text)) return true;
    }
  }
  for (const std::string& line : run.Lines) {
    if (meets(line)) return true;
  }
  return false;
}

// A rule of a matching tool that has no subject matches every subject; one
// with a subject never matches an empty subject.
bool RuleApplies(const Rule& rule, std::string_view tool, std::string_view subject) {
  return RuleToolMatches(rule.Tool, tool) && (rule.Subject.empty() || !subject.empty());
}

const Rule* MatchAny(const std::vector<Rule>& rules, std::string_view tool,
                     SubjectView& subject) {
  for (const Rule& rule : rules) {
    if (!RuleApplies(rule, tool, subject.Text())) continue;
    if (rule.Subject.empty() || RuleSubjectMatches(rule, subject)) return &rule;
  }
  return nullptr;
}

const Rule* MatchAnyRaw(const std::vector<Rule>& rules, std::string_view tool,
                        SubjectView& subject) {
  bool bash = IsBashFamily(tool);
  for (const Rule& rule : rules) {
    if (!RuleApplies(rule, tool, subject.Text())) continue;
    if (rule.Subject.empty()) return &rule;
    if (bash ? RawRuleSubjectMatches(rule, subject) : RuleSubjectMatches(rule, subject)) {
      return &rule;
    }
  }
  return nullptr;
}

const Rule* MatchAnyExact(const std::vector<Rule>& rules, std::string_view tool,
                          std::string_view subject) {
  if (subject.empty()) return nullptr;
  for (const Rule& rule : rules) {
    if (!RuleToolMatches(rule.Tool, tool) || rule.Subject != subject) continue;
    if (rule.Literal || !HasGlobMeta(rule.Subject)) return &rule;
  }
  return nullptr;
}

// The program a bash rule is about: the first word of its prefix, literal
// or glob subject (empty when that word is itself a pattern).
std::string RuleProgramKey(const Rule& rule) {
  if (WordsRef base_words = BaseWords(rule)) {
    if (*base_words && !(*base_words)->empty()) return detail::ExecutableKey((**base_words)[0]);
    return {};
  }
  std::string_view subject = base::TrimAsciiSpace(rule.Subject);
  std::string_view first = subject.substr(0, subject.find_first_of(" \t\n"));
  if (first.empty() || (!rule.Literal && HasGlobMeta(first))) return {};
  return detail::ExecutableKey(first);
}

// Some rule's program is named among the words of a command that may run
// what its words name in ways the analysis cannot follow (taskset rm,
// script -c 'rm x', git -c alias.x='!rm', sed '1e rm').
bool NamesRuleProgram(const std::vector<Rule>& rules, std::string_view tool, SubjectView& subject) {
  const std::vector<std::string>* named = nullptr;
  for (const Rule& rule : rules) {
    if (rule.Subject.empty() || !RuleToolMatches(rule.Tool, tool)) continue;
    if (named == nullptr) {
      // Lines before a syntax error run, unseen by the rules.
      if (subject.Run().Unparsed) return true;
      named = &subject.Run().NamedPrograms;
      if (named->empty()) return false;
    }
    if (NamesProgram(rule, *named)) return true;
  }
  return false;
}

// Some rule of the list, with a subject, is about the tool.
bool HasSubjectRule(const std::vector<Rule>& rules, std::string_view tool) {
  for (const Rule& rule : rules) {
    if (!rule.Subject.empty() && RuleToolMatches(rule.Tool, tool)) return true;
  }
  return false;
}

bool BashSubjectRequiresExactRule(std::string_view tool, SubjectView& subject) {
  return IsBashFamily(tool) && subject.ApprovalClass() != 0;
}

const Rule* MatchAnyAllow(const std::vector<Rule>& rules, std::string_view tool,
                          SubjectView& subject) {
  if (const Rule* exact = MatchAnyExact(rules, tool, subject.Text())) return exact;
  if (BashSubjectRequiresExactRule(tool, subject)) return nullptr;
  return MatchAny(rules, tool, subject);
}

std::vector<Rule> ParseRules(const std::vector<std::string>& texts) {
  std::vector<Rule> rules;
  for (const std::string& text : texts) {
    if (std::optional<Rule> rule = ParseRule(text)) rules.push_back(std::move(*rule));
  }
  return rules;
}

// A bare deny of one of the PowerShell file-writing cmdlets also denies the
// bash commands of that name.
std::optional<std::string_view> LegacyBarePowerShellDenyCmdlet(const Rule& rule) {
  if (!rule.Subject.empty()) return std::nullopt;
  std::string tool = base::AsciiLower(base::TrimAsciiSpace(rule.Tool));
  if (tool == "out-file") return "Out-File:*";
  if (tool == "add-content") return "Add-Content:*";
  if (tool == "set-content") return "Set-Content:*";
  return std::nullopt;
}

std::vector<Rule> ParseDenyRules(const std::vector<std::string>& texts) {
  std::vector<Rule> rules;
  for (const std::string& text : texts) {
    std::optional<Rule> rule = ParseRule(text);
    if (!rule) continue;
    std::optional<std::string_view> cmdlet = LegacyBarePowerShellDenyCmdlet(*rule);
    rules.push_back(std::move(*rule));
    if (cmdlet) {
      Rule bash_rule{"Bash", std::string(*cmdlet), false};
      bash_rule.BaseWords = ReadBaseWords(bash_rule);
      rules.push_back(std::move(bash_rule));
    }
  }
  return rules;
}

std::string StringArg(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

struct DangerRow {
  std::string_view Glob;
  std::string_view Warning;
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
    case Decision::kAllow: return "allow";
    case Decision::kAsk: return "ask";
    case Decision::kDeny: return "deny";
  }
  return "unknown";
}

Decision ParseDecision(std::string_view text) {
  std::string lowered = base::AsciiLower(base::TrimAsciiSpace(text));
  if (lowered == "deny") return Decision::kDeny;
  if (lowered == "allow") return Decision::kAllow;
  return Decision::kAsk;
}

std::optional<Rule> ParseRule(std::string_view text) {
  std::string_view trimmed = base::TrimAsciiSpace(text);
  if (trimmed.empty()) return std::nullopt;
  size_t eq = trimmed.find('=');
  size_t paren = trimmed.find('(');
  if (eq != std::string_view::npos && eq > 0 && (paren == std::string_view::npos || eq < paren)) {
    std::string_view tool = base::TrimAsciiSpace(trimmed.substr(0, eq));
    if (tool.empty()) return std::nullopt;
    return Rule{std::string(tool), std::string(trimmed.substr(eq + 1)), true};
  }
  if (paren != std::string_view::npos && trimmed.back() == ')') {
    std::string_view tool = base::TrimAsciiSpace(trimmed.substr(0, paren));
    if (tool.empty()) return std::nullopt;
    Rule rule{std::string(tool),
              std::string(trimmed.substr(paren + 1, trimmed.size() - paren - 2)), false};
    rule.BaseWords = ReadBaseWords(rule);
    return rule;
  }
  return Rule{std::string(trimmed), "", false};
}

Policy New(std::string_view mode, const std::vector<std::string>& allow,
           const std::vector<std::string>& ask, const std::vector<std::string>& deny) {
  Policy policy;
  policy.Mode = ParseDecision(mode);
  policy.Allow = ParseRules(allow);
  policy.Ask = ParseRules(ask);
  policy.Deny = ParseDenyRules(deny);
  return policy;
}

Policy Policy::WithSessionAllow(const std::vector<std::string>& rules) const {
  Policy copy = *this;
  for (Rule& rule : ParseRules(rules)) copy.SessionAllow.push_back(std::move(rule));
  return copy;
}

Policy Policy::WithAllowDynamicBashFallback(bool allow) const {
  Policy copy = *this;
  copy.AllowDynamicBash = allow;
  return copy;
}

namespace {

Decision DecideAll(const std::vector<std::string>& subjects,
                   const std::function<Decision(std::string_view)>& decide) {
  if (subjects.empty()) return decide("");
  bool ask = false;
  for (const std::string& subject : subjects) {
    Decision decision = decide(subject);
    if (decision == Decision::kDeny) return Decision::kDeny;
    ask = ask || decision == Decision::kAsk;
  }
  return ask ? Decision::kAsk : Decision::kAllow;
}

}  // namespace

Decision Policy::Decide(std::string_view tool, bool read_only,
                        std::string_view arguments_json) const {
  return DecideSubjects(tool, read_only, Subjects(arguments_json));
}

Decision Policy::DecideSubjects(std::string_view tool, bool read_only,
                                const std::vector<std::string>& subjects) const {
  detail::SubjectViews views;
  return DecideAll(subjects, [&](std::string_view subject) {
    return DecideIn(views, tool, read_only, subject);
  });
}

Decision Policy::DecideSubject(std::string_view tool, bool read_only,
                               std::string_view subject_text) const {
  detail::SubjectViews views;
  return DecideIn(views, tool, read_only, subject_text);
}

Verdict Policy::Judge(std::string_view tool, bool read_only, std::string_view arguments_json,
                      bool bash_read_only_from_command) const {
  detail::SubjectViews views;
  std::vector<std::string> subjects = Subjects(arguments_json);
  if (bash_read_only_from_command && tool == "bash" && !read_only) {
    std::optional<std::string> command = ReadOnlyBashCandidate(arguments_json);
    read_only = command && views.Get(*command).ReadOnly();
  }
  Verdict verdict;
  verdict.Result = DecideAll(subjects, [&](std::string_view subject) {
    return DecideIn(views, tool, read_only, subject);
  });
  verdict.Rule = MatchedRuleIn(views, tool, verdict.Result, subjects);
  if (verdict.Rule && IsBashFamily(tool)) {
    verdict.Unanalysed = std::ranges::any_of(
        subjects, [&](const std::string& subject) { return views.Get(subject).Incomplete(); });
  }
  return verdict;
}

Decision Policy::DecideIn(detail::SubjectViews& views, std::string_view tool, bool read_only,
                          std::string_view subject_text) const {
  std::optional<Decision>& known = views.Decided(tool, read_only, subject_text);
  if (known) return *known;
  SubjectView& subject = views.Get(subject_text);
  Decision decision = Mode;
  if (!IsBashFamily(tool)) {
    if (MatchAny(Deny, tool, subject)) {
      decision = Decision::kDeny;
    } else if (MatchAny(SessionAllow, tool, subject)) {
      decision = Decision::kAllow;
    } else if (MatchAny(Ask, tool, subject)) {
      decision = Decision::kAsk;
    } else if (MatchAny(Allow, tool, subject) || read_only) {
      decision = Decision::kAllow;
    }
  } else {
    decision = DecideBashSubject(views, tool, read_only, subject);
    // A denied or asked program that some command may run unseen is never
    // let through without asking; nor, under any deny or ask rule, is code
    // the analysis cannot see or a command whose name is computed, whatever
    // the dynamic fallback says.
    if (decision == Decision::kAllow &&
        (NamesRuleProgram(Deny, tool, subject) || NamesRuleProgram(Ask, tool, subject) ||
         ((subject.Run().UnseenCode || subject.Run().DynamicName) &&
          (HasSubjectRule(Deny, tool) || HasSubjectRule(Ask, tool))))) {
      decision = Decision::kAsk;
    }
  }
  known = decision;
  return decision;
}

Decision Policy::DecideBashSubject(detail::SubjectViews& views, std::string_view tool,
                                   bool read_only, SubjectView& subject) const {
  std::string_view subject_text = subject.Text();
  if (MatchAnyRaw(Deny, tool, subject)) return Decision::kDeny;
  if (MatchAnyExact(SessionAllow, tool, subject_text)) return Decision::kAllow;
  if (subject.ApprovalClass() == 0 && subject.Segments().empty() &&
      MatchAnyAllow(SessionAllow, tool, subject)) {
    return Decision::kAllow;
  }
  if (MatchAnyRaw(Ask, tool, subject)) return Decision::kAsk;
  if (MatchAnyExact(Allow, tool, subject_text)) return Decision::kAllow;
  // Code fed through a pipe belongs to the whole line: its segments alone
  // do not show it.
  if (!subject.Segments().empty() && !subject.Run().UnseenCode) {
    return DecideBashSegments(views, read_only, subject.Segments());
  }
  switch (subject.ApprovalClass()) {
    case 2:
      if (Mode == Decision::kDeny) return Decision::kDeny;
      if (AllowDynamicBash && Mode == Decision::kAllow) return Decision::kAllow;
      return Decision::kAsk;
    case 1:
      return read_only ? Decision::kAllow : Mode;
    default:
      if (MatchAnyAllow(Allow, tool, subject)) return Decision::kAllow;
      if (read_only) return Decision::kAllow;
      return Mode;
  }
}

Decision Policy::DecideBashSegments(detail::SubjectViews& views, bool read_only,
                                    const std::vector<std::string>& segments) const {
  bool ask = false;
  for (const std::string& segment : segments) {
    bool segment_read_only = read_only || views.Get(segment).ReadOnly();
    Decision decision = DecideIn(views, "bash", segment_read_only, segment);
    if (decision == Decision::kDeny) return Decision::kDeny;
    ask = ask || decision == Decision::kAsk;
  }
  return ask ? Decision::kAsk : Decision::kAllow;
}

bool Policy::ExplicitlyDenies(std::string_view tool, std::string_view arguments_json) const {
  std::vector<std::string> subjects = Subjects(arguments_json);
  if (subjects.empty()) subjects.emplace_back();
  for (const std::string& subject : subjects) {
    SubjectView view(subject);
    if (MatchAnyRaw(Deny, tool, view)) return true;
  }
  return false;
}

std::optional<std::string> Policy::MatchedRule(std::string_view tool, Decision decision,
                                               std::string_view arguments_json) const {
  detail::SubjectViews views;
  return MatchedRuleIn(views, tool, decision, Subjects(arguments_json));
}

std::optional<std::string> Policy::MatchedRuleIn(detail::SubjectViews& views, std::string_view tool,
                                                 Decision decision,
                                                 const std::vector<std::string>& given) const {
  const std::vector<Rule>* rules = nullptr;
  if (decision == Decision::kAsk) rules = &Ask;
  if (decision == Decision::kDeny) rules = &Deny;
  if (rules == nullptr) return std::nullopt;
  std::vector<std::string> subjects = given;
  if (subjects.empty()) subjects.emplace_back();
  bool bash = IsBashFamily(tool);
  for (const std::string& subject : subjects) {
    std::vector<std::string> candidates{subject};
    if (bash) {
      for (const std::string& segment : views.Get(subject).Segments()) {
        candidates.push_back(segment);
      }
    }
    for (const std::string& candidate : candidates) {
      if (DecideIn(views, tool, false, candidate) != decision) continue;
      SubjectView& view = views.Get(candidate);
      const Rule* rule = bash ? MatchAnyRaw(*rules, tool, view) : MatchAny(*rules, tool, view);
      if (rule) return RuleConfigString(*rule);
    }
  }
  return std::nullopt;
}

bool RuleMatchesString(std::string_view rule_text, std::string_view tool,
                       std::string_view subject) {
  std::optional<Rule> rule = ParseRule(rule_text);
  if (!rule) return false;
  SubjectView view(subject);
  return MatchAnyAllow({*rule}, tool, view) != nullptr;
}

bool RuleCoversString(std::string_view existing_text, std::string_view candidate_text) {
  std::optional<Rule> existing = ParseRule(existing_text);
  std::optional<Rule> candidate = ParseRule(candidate_text);
  if (!existing || !candidate || !RuleToolCompatible(existing->Tool, candidate->Tool)) {
    return false;
  }
  if (candidate->Subject.empty()) return existing->Subject.empty();
  bool candidate_bash = IsBashFamily(candidate->Tool);
  SubjectView candidate_subject(candidate->Subject);
  if (candidate_bash && (candidate->Literal || !HasGlobMeta(candidate->Subject)) &&
      candidate_subject.ApprovalClass() != 0) {
    return MatchAnyExact({*existing}, "bash", candidate->Subject) != nullptr;
  }
  if (existing->Subject.empty()) return true;
  if (candidate_bash && IsBashFamily(existing->Tool)) {
    std::optional<std::string> existing_base = BashPrefixBase(existing->Subject);
    std::optional<std::string> candidate_base = BashPrefixBase(candidate->Subject);
    if (existing_base && candidate_base) return *existing_base == *candidate_base;
  }
  if (!candidate->Literal && HasGlobMeta(candidate->Subject)) {
    return !existing->Literal && existing->Subject == candidate->Subject;
  }
  return RuleSubjectMatches(*existing, candidate_subject);
}

std::vector<std::string> Subjects(std::string_view arguments_json) {
  if (base::TrimAsciiSpace(arguments_json).empty()) return {};
  nlohmann::json args = nlohmann::json::parse(arguments_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_object()) return {};
  std::string source = StringArg(args, "source_path");
  std::string destination = StringArg(args, "destination_path");
  if (!source.empty() && !destination.empty()) {
    if (source == destination) return {source};
    return {source, destination};
  }
  for (const char* key :
       {"command", "file_path", "path", "source_path", "destination_path", "pattern"}) {
    std::string value = StringArg(args, key);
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
  std::string_view trimmed = base::TrimAsciiSpace(command);
  for (const DangerRow& row : kDangerTable) {
    if (MatchGlob(row.Glob, trimmed)) return std::string(row.Warning);
  }
  return {};
}

std::string RuleConfigString(const Rule& rule) {
  if (rule.Subject.empty()) return rule.Tool;
  if (rule.Literal) return rule.Tool + "=" + rule.Subject;
  return rule.Tool + "(" + rule.Subject + ")";
}

}  // namespace quillmar::permission
