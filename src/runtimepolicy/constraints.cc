#include "runtimepolicy/constraints.h"

#include <re2/re2.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "shellparse/bash.h"

namespace quillmar::runtimepolicy {

namespace {

using Phrases = std::initializer_list<std::string_view>;

bool IsWordByte(char c) { return base::IsAsciiAlnum(c) || c == '_'; }

// The position of the first occurrence of phrase in text that stands on word
// boundaries, or npos. A boundary is only asked for on a side where the
// phrase ends in an ASCII letter or digit: Chinese text has no spaces to
// look for, and "不要push" must still match. With whole_word false only the
// start must be a boundary, so that a verb matches its inflections.
size_t FindPhrase(std::string_view text, std::string_view phrase, bool whole_word = true) {
  if (phrase.empty()) return std::string_view::npos;
  bool left = IsWordByte(phrase.front());
  bool right = whole_word && IsWordByte(phrase.back());
  for (size_t at = text.find(phrase); at != std::string_view::npos;
       at = text.find(phrase, at + 1)) {
    size_t end = at + phrase.size();
    if (left && at > 0 && IsWordByte(text[at - 1])) continue;
    if (right && end < text.size() && IsWordByte(text[end])) continue;
    return at;
  }
  return std::string_view::npos;
}

bool ContainsPhrase(std::string_view text, std::string_view phrase) {
  return FindPhrase(text, phrase) != std::string_view::npos;
}

bool ContainsAny(std::string_view text, Phrases phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return ContainsPhrase(text, phrase); });
}

// The text after the phrase's first occurrence, trimmed; nullopt when the
// phrase does not occur.
std::optional<std::string_view> TailAfter(std::string_view clause, std::string_view phrase) {
  size_t at = FindPhrase(clause, phrase);
  if (at == std::string_view::npos) return std::nullopt;
  return base::TrimSpace(clause.substr(at + phrase.size()));
}

// The rune before position at, or 0 at the start.
char32_t RuneBefore(std::string_view text, size_t at) {
  if (at == 0) return 0;
  size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return base::DecodeRune(text.substr(start, at - start)).Rune;
}

// Before the phrase, once blanks are skipped: the start of the text, a
// punctuation mark that opens a clause or list item, or a joining word.
// "No tests, just fix it" and "fix it, but no tests" forbid tests; "there
// are no tests yet" does not.
bool OpensClause(std::string_view text, size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at == 0) return true;
  static constexpr std::u32string_view kOpeners =
      U"\n\r!.;?,:-*()\u2022\u3002\uff01\uff1b\uff1f\uff0c\uff1a\u3001";
  if (kOpeners.find(RuneBefore(text, at)) != std::u32string_view::npos) return true;
  size_t word_start = at;
  while (word_start > 0 && IsWordByte(text[word_start - 1])) --word_start;
  std::string_view word = text.substr(word_start, at - word_start);
  for (std::string_view joiner : {"and", "but", "please", "so", "then", "also", "just"}) {
    if (word == joiner) return true;
  }
  return false;
}

// A phrase that only forbids where it opens a clause.
bool ContainsDirective(std::string_view text, std::string_view phrase) {
  for (size_t at = FindPhrase(text, phrase); at != std::string_view::npos;) {
    if (OpensClause(text, at)) return true;
    size_t next = FindPhrase(text.substr(at + 1), phrase);
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return false;
}

bool StartsWithAnyWord(std::string_view tail, Phrases words) {
  tail = base::TrimSpace(tail);
  for (std::string_view word : words) {
    if (tail == word) return true;
    if (tail.size() > word.size() && tail.starts_with(word) &&
        (tail[word.size()] == ' ' || tail[word.size()] == ',')) {
      return true;
    }
  }
  return false;
}

bool StartsWithAnyChinese(std::string_view tail, Phrases phrases) {
  tail = base::TrimSpace(tail);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return tail.starts_with(phrase); });
}

// ---- stripping --------------------------------------------------------------

std::string StripFences(std::string_view text) {
  std::string out;
  bool open = false;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (base::TrimSpace(line).starts_with("```")) {
      open = !open;
    } else if (!open) {
      out.append(line);
      out.push_back('\n');
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::u32string Runes(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    base::DecodedRune rune = base::DecodeRune(text);
    out.push_back(rune.Rune);
    text.remove_prefix(rune.Size);
  }
  return out;
}

std::string Utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t rune : runes) base::AppendRune(out, rune);
  return out;
}

// Drops each passage from open to the next close, both marks included. An
// opening mark that nothing closes is dropped alone and the text after it
// stays.
std::u32string DropQuoted(std::u32string_view text, char32_t open, char32_t close) {
  std::u32string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find(open, at);
    if (start == std::u32string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, start - at));
    size_t end = text.find(close, start + 1);
    at = end == std::u32string_view::npos ? start + 1 : end + 1;
  }
  return out;
}

// ---- parsing ----------------------------------------------------------------

constexpr Phrases kMutationVerbs = {
    "fix",  "repair", "implement", "write", "edit", "change", "modify", "create", "commit", "push",
    "修复", "实现",   "编写",      "写入",  "编辑", "修改",   "创建",   "提交",   "推送"};

bool HasMutationVerb(std::string_view text) {
  return std::any_of(kMutationVerbs.begin(), kMutationVerbs.end(), [&](std::string_view verb) {
    return FindPhrase(text, verb, /*whole_word=*/false) != std::string_view::npos;
  });
}

// "再" (again, then) is too common in Chinese to mark a continuation on its
// own ("不要再修改" means "do not modify again"); it counts only where it
// opens the next part of a sentence, right after a comma.
std::optional<std::string_view> AfterContinuationAgain(std::string_view clause) {
  static constexpr std::string_view kAgain = "再";
  for (size_t at = clause.find(kAgain); at != std::string_view::npos;
       at = clause.find(kAgain, at + 1)) {
    size_t before = at;
    while (before > 0 && clause[before - 1] == ' ') --before;
    std::string_view head = clause.substr(0, before);
    if (head.ends_with(",") || head.ends_with("，") || head.ends_with("、")) {
      return clause.substr(at + kAgain.size());
    }
  }
  return std::nullopt;
}

bool HasMutationContinuation(std::string_view clause) {
  for (std::string_view marker : {" then ", " and then ", " but then ", "然后"}) {
    size_t at = clause.find(marker);
    if (at != std::string_view::npos && HasMutationVerb(clause.substr(at + marker.size()))) {
      return true;
    }
  }
  if (std::optional<std::string_view> rest = AfterContinuationAgain(clause)) {
    if (HasMutationVerb(*rest)) return true;
  }
  size_t at = clause.find("接着");
  return at != std::string_view::npos && HasMutationVerb(clause.substr(at + 6));
}

bool HasExplicitReadOnlyClause(std::string_view clause) {
  if (HasMutationContinuation(clause)) return false;
  if (ContainsAny(clause, {"analyze only", "analysis only", "read-only review", "read only review",
                           "reproduce only", "reproduce but don't fix", "reproduce but do not fix",
                           "只分析", "仅分析", "只看不改", "复现但不修复", "只复现", "仅复现"})) {
    return true;
  }
  return clause == "read-only" || clause.starts_with("read-only ") || clause == "read only" ||
         clause.starts_with("read only ") || clause.starts_with("只读");
}

bool AnyTail(std::string_view clause, Phrases phrases, auto accept) {
  for (std::string_view phrase : phrases) {
    std::optional<std::string_view> tail = TailAfter(clause, phrase);
    if (tail && accept(*tail)) return true;
  }
  return false;
}

bool HasGlobalNegatedMutationClause(std::string_view clause) {
  if (ContainsAny(clause, {"reviewer", "sub-agent", "subagent", "child agent", "child", "planner",
                           "审查者", "评审者", "子代理", "子 agent", "规划器"}) &&
      ContainsAny(clause, {"read-only", "read only", "只读"})) {
    return false;
  }
  if (AnyTail(clause,
              {"don't modify", "do not modify", "don't change", "do not change", "don't edit",
               "do not edit", "without modifying", "without changes"},
              [](std::string_view tail) {
                return tail.empty() ||
                       (!tail.starts_with(":") &&
                        StartsWithAnyWord(
                            tail,
                            {"anything", "anything else", "the workspace", "this workspace",
                             "workspace", "the repository", "this repository", "repository",
                             "the repo", "this repo", "repo", "the codebase", "this codebase",
                             "codebase", "any file", "any files", "all files", "the source tree"}));
              })) {
    return true;
  }
  if (AnyTail(clause, {"don't fix", "do not fix", "no fix"}, [](std::string_view tail) {
        return tail.empty() ||
               StartsWithAnyWord(tail, {"anything", "anything else", "any issue", "any issues"});
      })) {
    return true;
  }
  if (AnyTail(clause, {"no changes", "make no changes"}, [](std::string_view tail) {
        return tail.empty() ||
               StartsWithAnyWord(tail, {"anywhere", "at all", "to anything", "to the workspace",
                                        "to the repository", "to the repo", "to the codebase"});
      })) {
    return true;
  }
  if (AnyTail(clause, {"不要修改", "不要改动", "不要改", "别修改", "别改", "勿修改"},
              [](std::string_view tail) {
                return tail.empty() ||
                       (!tail.starts_with("：") && !tail.starts_with(":") &&
                        StartsWithAnyChinese(tail, {"任何内容", "任何东西", "任何文件", "所有文件",
                                                    "工作区", "当前工作区", "仓库", "当前仓库",
                                                    "代码库", "当前代码库", "源码树"}));
              })) {
    return true;
  }
  return AnyTail(clause, {"不要修复", "不要修", "别修复", "别修"}, [](std::string_view tail) {
    return tail.empty() || StartsWithAnyChinese(tail, {"任何问题", "任何内容", "其他任何问题"});
  });
}

bool HasGlobalMutationBan(std::string_view lowered) {
  static constexpr std::u32string_view kSplit = U"\n\r!.;?\u3002\uff01\uff1b\uff1f";
  static constexpr std::u32string_view kLeading = U"-*\u20220123456789. )\t";
  std::u32string runes = Runes(lowered);
  size_t start = 0;
  while (start <= runes.size()) {
    size_t end = runes.find_first_of(kSplit, start);
    if (end == std::u32string::npos) end = runes.size();
    std::u32string_view piece = std::u32string_view(runes).substr(start, end - start);
    size_t first = piece.find_first_not_of(kLeading);
    piece = first == std::u32string_view::npos ? std::u32string_view() : piece.substr(first);
    std::string text = Utf8(piece);
    std::string_view clause = base::TrimSpace(text);
    if (!clause.empty() &&
        (HasExplicitReadOnlyClause(clause) || HasGlobalNegatedMutationClause(clause))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string_view TrimCheck(std::string_view text) {
  text = base::TrimSpace(text);
  auto trim_mark = [&]() {
    for (std::string_view mark : {"\"", "'", "`", "。", "."}) {
      if (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        return true;
      }
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        return true;
      }
    }
    return false;
  };
  while (!text.empty() && trim_mark()) {
  }
  return text;
}

std::vector<std::string> ParseAllowedChecks(std::string_view text) {
  static const RE2 kPatterns[] = {
      RE2(R"((?i)只跑\s+([^\n,，;；]+))"),
      RE2(R"((?i)只运行\s+([^\n,，;；]+))"),
      RE2(R"((?i)only\s+run\s+([^\n,;]+))"),
      RE2(R"((?i)just\s+run\s+([^\n,;]+))"),
  };
  std::vector<std::string> checks;
  for (const RE2& pattern : kPatterns) {
    std::string captured;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &captured)) {
      continue;
    }
    std::string_view check = TrimCheck(captured);
    if (!check.empty()) checks.emplace_back(check);
  }
  return checks;
}

std::vector<std::string> StaticWords(std::string_view command) {
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(command);
  if (!fields.Reason.empty()) return {};
  return std::move(fields.Fields);
}

}  // namespace

std::string StripQuotedConstraints(std::string_view text) {
  std::u32string runes = Runes(StripFences(text));
  runes = DropQuoted(runes, U'`', U'`');
  runes = DropQuoted(runes, U'"', U'"');
  runes = DropQuoted(runes, U'\u201c', U'\u201d');
  runes = DropQuoted(runes, U'\u300c', U'\u300d');
  return std::string(base::TrimSpace(Utf8(runes)));
}

Constraints ParseConstraints(std::string_view text) {
  Constraints constraints;
  std::string lowered = base::ToLower(text);
  if (HasGlobalMutationBan(lowered)) {
    constraints.ForbidMutation = true;
    constraints.Notes.emplace_back("user_forbid_mutation");
  }
  if (ContainsAny(lowered, {"不要测试", "别跑测试", "不用测试", "跳过测试", "不要跑测试",
                            "don't run tests", "do not run tests", "skip tests", "without tests",
                            "don't test", "do not test"}) ||
      ContainsDirective(lowered, "no tests")) {
    constraints.ForbidTests = true;
    constraints.Notes.emplace_back("user_forbid_tests");
  }
  if (ContainsAny(lowered,
                  {"完整验证", "全面验证", "闭环交付", "完整交付", "交付前检查", "验收闭环",
                   "full verification", "complete verification", "verify everything",
                   "closed-loop delivery", "deliver with verification"})) {
    constraints.RequireFullVerification = true;
    constraints.Notes.emplace_back("user_require_full_verification");
  }
  constraints.AllowedChecks = ParseAllowedChecks(text);
  if (!constraints.AllowedChecks.empty()) constraints.Notes.emplace_back("user_allowed_checks");
  // "no push" and "no publish" keep matching anywhere: a missed ban lets
  // work leave the machine, a spurious one only asks the user to say so.
  if (ContainsAny(lowered, {"不要 push", "不要push", "别 push", "别push", "不要推送", "不要发布",
                            "don't push", "do not push", "no push", "don't publish",
                            "do not publish", "no publish", "don't deploy", "do not deploy"})) {
    constraints.ForbidExternal = true;
    constraints.Notes.emplace_back("user_forbid_external");
  }
  return constraints;
}

bool Constraints::AllowsCommand(std::string_view command) const {
  if (ForbidTests) return false;
  command = base::TrimSpace(command);
  if (command.empty() || AllowedChecks.empty()) return true;
  for (const std::string& check : AllowedChecks) {
    if (base::EqualFold(base::TrimSpace(check), command)) return true;
  }
  std::vector<std::string> words = StaticWords(command);
  if (words.empty()) return false;
  for (const std::string& check : AllowedChecks) {
    std::vector<std::string> prefix = StaticWords(base::TrimSpace(check));
    if (prefix.empty() || prefix.size() > words.size()) continue;
    if (std::equal(
            prefix.begin(), prefix.end(), words.begin(),
            [](const std::string& a, const std::string& b) { return base::EqualFold(a, b); })) {
      return true;
    }
  }
  return false;
}

}  // namespace quillmar::runtimepolicy
