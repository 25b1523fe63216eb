// The permission policy: decides for one tool call whether it may run at
// once (allow), must be put to the user (ask) or is refused (deny). A pure
// value: rule lists parsed from configuration text, a default mode and a
// flag; deciding performs no input or output and never changes the policy.
// Built by runtime assembly from the "permissions" settings; applied by the
// approval gate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::permission {

enum class Decision : int {
  kAllow = 0,
  kAsk = 1,
  kDeny = 2,
};

// "allow", "ask", "deny"; "unknown" for any other value.
std::string String(Decision decision);

struct Rule {
  std::string Tool;     // tool name or family, trimmed
  std::string Subject;  // pattern; empty means every call of the tool
  bool Literal = false; // Tool=Subject: matches only that exact subject

  // The static words of a bash prefix rule's base, read once by ParseRule;
  // a rule built by hand has them read when it is matched.
  std::shared_ptr<const std::optional<std::vector<std::string>>> BaseWords;

  friend bool operator==(const Rule& a, const Rule& b) {
    return a.Tool == b.Tool && a.Subject == b.Subject && a.Literal == b.Literal;
  }
};

namespace detail {
class SubjectView;
class SubjectViews;
}  // namespace detail

struct Verdict;

struct Policy {
  Decision Mode = Decision::kAsk;  // for calls no rule decides
  std::vector<Rule> Allow;
  std::vector<Rule> Ask;
  std::vector<Rule> Deny;
  std::vector<Rule> SessionAllow;  // grants for the session; before the ask rules
  bool AllowDynamicBash = false;   // lets approval class 2 run when Mode is allow

  // A copy with the rules appended to SessionAllow.
  Policy WithSessionAllow(const std::vector<std::string>& rules) const;
  // A copy with AllowDynamicBash set to allow.
  Policy WithAllowDynamicBashFallback(bool allow) const;

  // The decision for a call from its JSON arguments (DecideSubjects on its
  // Subjects).
  Decision Decide(std::string_view tool, bool read_only, std::string_view arguments_json) const;
  // Deny when any subject is denied, else ask when any is asked, else allow;
  // a call without subjects is decided on the empty subject.
  Decision DecideSubjects(std::string_view tool, bool read_only,
                          const std::vector<std::string>& subjects) const;
  // The decision for one subject: deny rules first, then session grants, ask
  // rules, allow rules, the read-only exemption and the mode. A bash line of
  // several pieces is decided piece by piece; its approval class limits which
  // allow rules apply.
  Decision DecideSubject(std::string_view tool, bool read_only, std::string_view subject) const;

  // True when a deny rule matches the tool and any subject of the call.
  bool ExplicitlyDenies(std::string_view tool, std::string_view arguments_json) const;

  // The text of the configured rule responsible for an ask or deny decision.
  std::optional<std::string> MatchedRule(std::string_view tool, Decision decision,
                                         std::string_view arguments_json) const;

  // Decide and MatchedRule of one call from one reading of its subjects.
  // With bash_read_only_from_command, a bash call's read-only verdict is its
  // command's (BashCommandIsReadOnly) when the caller's is false.
  Verdict Judge(std::string_view tool, bool read_only, std::string_view arguments_json,
                bool bash_read_only_from_command) const;

 private:
  Decision DecideIn(detail::SubjectViews& views, std::string_view tool, bool read_only,
                    std::string_view subject) const;
  Decision DecideBashSegments(detail::SubjectViews& views, bool read_only,
                              const std::vector<std::string>& segments) const;
  Decision DecideBashSubject(detail::SubjectViews& views, std::string_view tool, bool read_only,
                             detail::SubjectView& subject) const;
  std::optional<std::string> MatchedRuleIn(detail::SubjectViews& views, std::string_view tool,
                                           Decision decision,
                                           const std::vector<std::string>& subjects) const;
};

// A decision and the configured rule responsible for it, if any.
struct Verdict {
  Decision Result = Decision::kAsk;
  std::optional<std::string> Rule;
  // The command runs more than the analysis reads (over 1,024 commands, or
  // nested deeper than it follows), so Rule was applied to it unseen: it
  // may match nothing the command shows.
  bool Unanalysed = false;
};

// "deny" and "allow" (trimmed, any case); anything else is ask.
Decision ParseDecision(std::string_view text);

// One rule text: "Tool", "Tool(pattern)", "Bash(prefix:*)" or
// "Tool=literal subject". nullopt for an invalid rule. An allow prefix rule
// grants the program it names with its ordinary options: a command whose
// words make the program run another program (a wrapped command
// included), load configuration from elsewhere or write outside the
// workspace is granted only by a prefix that names those words too.
std::optional<Rule> ParseRule(std::string_view text);

// The policy of a configuration: invalid rules are dropped.
Policy New(std::string_view mode, const std::vector<std::string>& allow,
           const std::vector<std::string>& ask, const std::vector<std::string>& deny);

// True when that one rule would allow the tool and subject.
bool RuleMatchesString(std::string_view rule, std::string_view tool, std::string_view subject);

// True when the existing rule already covers the candidate, so that the
// candidate need not be stored.
bool RuleCoversString(std::string_view existing, std::string_view candidate);

// The subjects of a call from its JSON arguments: the command, file path,
// path, source and destination paths or pattern.
std::vector<std::string> Subjects(std::string_view arguments_json);
// The first of Subjects, or empty text.
std::string Subject(std::string_view arguments_json);

// The seven tools of the file-mutation family.
bool IsFileMutationTool(std::string_view tool);

// The warning shown with an approval request for a dangerous bash command,
// or empty text.
std::string BashDangerWarning(std::string_view command);

// The text form of a rule: Tool, Tool=Subject or Tool(Subject).
std::string RuleConfigString(const Rule& rule);

}  // namespace quillmar::permission
