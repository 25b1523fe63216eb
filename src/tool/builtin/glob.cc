// The "glob" tool. The expansion without "**" reads only the directories the
// pattern's elements name or match; the recursive search walks below the
// pattern's fixed leading directories and stops at 1,000 matches.
#include "tool/builtin/glob.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"
#include "fileutil/slash_glob.h"
#include "tool/builtin/grep.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

bool HasMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Whether a pattern element is well formed: every "[" closed, no trailing
// escape.
bool WellFormed(std::string_view elem) {
  for (size_t i = 0; i < elem.size(); ++i) {
    if (elem[i] == '\\') {
      if (++i >= elem.size()) return false;
    } else if (elem[i] == '[') {
      size_t j = i + 1;
      if (j < elem.size() && (elem[j] == '!' || elem[j] == '^')) ++j;
      if (j < elem.size() && elem[j] == ']') ++j;
      while (j < elem.size() && elem[j] != ']') {
        if (elem[j] == '\\') ++j;
        ++j;
      }
      if (j >= elem.size()) return false;
      i = j;
    }
  }
  return true;
}

std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct GlobArgs {
  std::string Pattern;
  int64_t TimeoutSeconds = 0;
};

base::Result<GlobArgs> DecodeArgs(std::string_view args) {
  GlobArgs out;
  if (args.empty()) return out;
  base::Result<void> read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& reader) {
    reader.Str("pattern", out.Pattern);
    reader.Int("timeout_seconds", out.TimeoutSeconds);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return out;
}

base::Error GlobError(std::string_view display, const ResolvedPath* path, const base::Error& err) {
  if (path != nullptr && path->External) {
    return base::Errorf("glob {}: {}", base::Quote(display), path->ErrorText(err));
  }
  return base::Wrap(err, "glob " + base::Quote(display));
}

std::vector<std::string> FilterForbidden(std::vector<std::string> matches, const ReadRules& rules) {
  // Always checked: the session-data guard's files are refused even without
  // forbidden roots or sensitive-file protection.
  if (matches.empty()) return matches;
  std::vector<std::string> kept;
  for (auto& m : matches) {
    if (ConfineRead(rules, m) != ReadVerdict::kForbidden) kept.push_back(std::move(m));
  }
  return kept;
}

void Display(std::vector<std::string>& matches, const ResolvedPath* path) {
  if (path == nullptr || !path->External) return;
  for (auto& m : matches) m = path->DisplayFor(m);
}

class RecursiveGlob {
 public:
  RecursiveGlob(const base::Context& ctx, const ReadRules& rules, std::string base,
                std::string rest)
      : ctx_(ctx), rules_(rules), base_(std::move(base)), rest_(std::move(rest)) {}

  // false when the walk stopped (limit or context).
  bool Walk(const std::string& dir, const std::string& rel) {
    for (const auto& name : SortedNames(dir)) {
      if (ctx_.Done()) return false;
      std::string full = Join(dir, name);
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (SkipWalkDir(base_, full, name)) continue;
        if (ConfineRead(rules_, full) == ReadVerdict::kForbidden) continue;
        if (!Walk(full, child_rel)) return false;
        continue;
      }
      if (ConfineRead(rules_, full) == ReadVerdict::kForbidden) continue;
      if (!fileutil::MatchSlashGlob(child_rel, rest_)) continue;
      matches_.push_back(full);
      if (matches_.size() >= kGlobMaxResults) {
        truncated_ = true;
        return false;
      }
    }
    return true;
  }

  std::vector<std::string>& Matches() { return matches_; }
  bool Truncated() const { return truncated_; }

 private:
  const base::Context& ctx_;
  const ReadRules& rules_;
  std::string base_;
  std::string rest_;
  std::vector<std::string> matches_;
  bool truncated_ = false;
};

base::Result<std::string> GlobRecursive(const base::Context& ctx, const ReadRules& rules,
                                        std::string pattern, std::string_view display,
                                        const ResolvedPath* path, base::Duration limit) {
  pattern = base::CleanPath(pattern);
  // The base ends at the last "/" before the first unescaped metacharacter.
  size_t meta = std::string::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (std::string_view("*?[{").find(pattern[i]) != std::string_view::npos) {
      meta = i;
      break;
    }
  }
  size_t slash = pattern.rfind('/', meta == std::string::npos ? std::string::npos : meta);
  std::string base;
  std::string rest;
  if (slash == std::string::npos) {
    base = ".";
    rest = pattern;
  } else {
    base = slash == 0 ? "/" : pattern.substr(0, slash);
    rest = pattern.substr(slash + 1);
  }
  if (rest.empty()) rest = "**";
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) {
    return base::Fail(GlobError(display, path, base::OsErrorFrom("stat", base)));
  }
  if (!S_ISDIR(st.st_mode)) return std::string("(no matches)");
  RecursiveGlob walk(ctx, rules, base, rest);
  (void)walk.Walk(base, "");  // how it ended is read from the context and the flag
  if (ctx.Done() && !base::Is(ctx.Err(), base::kErrDeadlineExceeded)) {
    return base::Fail(GlobError(display, path, ctx.Err()));
  }
  bool timed_out = ctx.Done();
  auto& matches = walk.Matches();
  if (matches.empty()) {
    if (timed_out) {
      return "(no matches; timed out after " + base::FormatDuration(limit) +
             " — narrow the pattern or raise timeout_seconds)";
    }
    return std::string("(no matches)");
  }
  std::sort(matches.begin(), matches.end());
  Display(matches, path);
  std::string out;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) out += '\n';
    out += matches[i];
  }
  if (walk.Truncated()) {
    out += "\n... (truncated at " + std::to_string(kGlobMaxResults) + " results)";
  } else if (timed_out) {
    out += "\n... (timed out after " + base::FormatDuration(limit) +
           "; results incomplete — narrow the pattern or raise timeout_seconds)";
  }
  return out;
}

}  // namespace

base::Result<std::vector<std::string>> ExpandPathPattern(std::string_view pattern) {
  std::vector<std::string> elems;
  std::string first;
  std::string_view rest = pattern;
  if (rest.starts_with('/')) {
    first = "/";
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view elem = rest.substr(0, slash);
    if (!elem.empty()) elems.emplace_back(elem);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const auto& e : elems) {
    if (!WellFormed(e)) return base::Fail(base::New("syntax error in pattern"));
  }
  std::vector<std::string> current = {first};
  for (const auto& elem : elems) {
    std::vector<std::string> next;
    for (const auto& dir : current) {
      if (!HasMeta(elem)) {
        std::string p = Join(dir, elem);
        if (Exists(p)) next.push_back(std::move(p));
        continue;
      }
      if (!dir.empty()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      }
      for (const auto& name : SortedNames(dir)) {
        if (::fnmatch(elem.c_str(), name.c_str(), 0) == 0) next.push_back(Join(dir, name));
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  if (elems.empty()) {
    if (!first.empty()) return std::vector<std::string>{first};
    return std::vector<std::string>{};
  }
  return current;
}

std::string GlobTool::Description() const {
  return "Find files matching a glob pattern (e.g. \"*.go\", \"internal/*/*.go\", "
         "\"**/*.test.ts\"). Supports shell metacharacters * ? [] and the recursive ** pattern. "
         "Independent globs with no data dependency should be issued in the same round.";
}

std::string GlobTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("pattern":{"type":"string","description":"Glob pattern (supports ** for recursive matching)"},)js"
         R"js("timeout_seconds":{"type":"integer","description":"Walk timeout in seconds (default 30, )js"
         R"js(max 300); partial results are returned when it expires"}},"required":["pattern"]})js";
}

base::Result<std::string> GlobTool::Execute(const base::Context& ctx, std::string_view args) const {
  auto decoded = DecodeArgs(args);
  if (!decoded) return base::Fail(decoded.error());
  if (decoded->Pattern.empty()) return base::Fail(base::New("pattern is required"));
  base::Duration limit = SearchTimeLimit(decoded->TimeoutSeconds);
  auto [call, cancel] = base::WithTimeout(ctx, limit);
  struct CancelOnReturn {
    base::CancelFunc& Fn;
    ~CancelOnReturn() { Fn(); }
  } release{cancel};

  ResolvedPath path = ResolveReadablePath(f_.WorkDir, decoded->Pattern, f_.Paths.get());
  const std::string& pattern = path.Path;
  if (pattern.find("**") != std::string::npos) {
    return GlobRecursive(call, f_.Rules, pattern, path.DisplayPath, &path, limit);
  }
  auto expanded = ExpandPathPattern(pattern);
  if (!expanded) return base::Fail(GlobError(path.DisplayPath, &path, expanded.error()));
  auto matches = FilterForbidden(std::move(*expanded), f_.Rules);
  if (matches.empty() && decoded->Pattern.find_first_of("/\\") == std::string::npos) {
    std::string again = base::JoinPath({f_.WorkDir, "**", decoded->Pattern});
    return GlobRecursive(call, f_.Rules, again, again, nullptr, limit);
  }
  if (matches.empty()) return std::string("(no matches)");
  Display(matches, &path);
  std::string out;
  size_t shown = std::min(matches.size(), kGlobMaxResults);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += '\n';
    out += matches[i];
  }
  if (matches.size() > kGlobMaxResults) {
    out += "\n... (truncated at " + std::to_string(kGlobMaxResults) + " results)";
  }
  return out;
}

ToolPtr GlobTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace&) const {
  return std::make_shared<GlobTool>(Fields{frame.WorkDir(), frame.Paths(), frame.Read()});
}

}  // namespace quillmar::tool::builtin
