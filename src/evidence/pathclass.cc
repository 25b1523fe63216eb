#include "evidence/pathclass.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "evidence/effects.h"
#include "evidence/pathclass_internal.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;
using Words = std::initializer_list<std::string_view>;

bool In(std::string_view a, Words words) {
  return std::find(words.begin(), words.end(), a) != words.end();
}

struct ClassDef {
  PathClass Cls;
  Words Segments;
  Words Tokens;
  Words Extensions;
  bool TestFiles;
};

const ClassDef kClasses[] = {
    {kPathClassAuth,
     {"auth", "authentication", "authorization", "permission", "permissions", "oauth", "oidc",
      "sso", "iam", "acl", "rbac"},
     {"auth", "authentication", "authorization", "permission", "permissions", "oauth", "oidc",
      "sso", "session", "login", "passwd"},
     {},
     false},
    {kPathClassSecret,
     {"secret", "secrets", "credential", "credentials", "keystore", "keyring", "certs", "tls",
      "ssl"},
     {"secret", "secrets", "credential", "credentials", "password", "passwd", "token", "keystore",
      "keyring"},
     {},
     false},
    {kPathClassMigration,
     {"migration", "migrations", "migrate"},
     {"migration", "migrate"},
     {},
     false},
    {kPathClassSchema,
     {"schema", "schemas", "protobuf", "proto", "openapi", "graphql"},
     {"schema", "migration"},
     {".proto", ".graphql"},
     false},
    {kPathClassApi,
     {"api", "apis", "openapi", "swagger"},
     {"openapi", "swagger"},
     {".proto"},
     false},
    {kPathClassStyle, {}, {}, {".css", ".scss", ".sass", ".less"}, false},
    {kPathClassLocale, {"i18n", "locales", "locale", "l10n"}, {}, {}, false},
    {kPathClassTestData, {"testdata", "__tests__", "fixtures", "fixture"}, {}, {}, true},
    {kPathClassDocs, {"docs", "doc", "documentation"}, {}, {".md", ".mdx", ".txt", ".rst"}, false},
    {kPathClassConcurrency,
     {"concurrent", "concurrency", "goroutine"},
     {"mutex", "rwmutex", "rwlock", "concurrent", "concurrency", "goroutine", "waitgroup", "atomic",
      "deadlock", "race"},
     {},
     false},
};

const ClassDef& Def(PathClass cls) {
  for (const ClassDef& d : kClasses) {
    if (d.Cls == cls) return d;
  }
  return kClasses[0];
}

bool HasTestEnding(std::string_view lowered) {
  for (std::string_view end :
       {"_test.go", "_test.ts", ".test.ts", ".test.tsx", "_spec.ts", ".spec.ts"}) {
    if (lowered.ends_with(end)) return true;
  }
  return false;
}

std::string Extension(std::string_view last) {
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

bool ClassMatches(const std::vector<std::string>& segments, const std::vector<std::string>& tokens,
                  std::string_view extension, const ClassDef& def) {
  for (const std::string& s : segments) {
    if (In(s, def.Segments)) return true;
  }
  for (const std::string& t : tokens) {
    if (In(t, def.Tokens)) return true;
  }
  if (!extension.empty() && In(extension, def.Extensions)) return true;
  return def.TestFiles && IsTestFilename(segments);
}

bool IsAbsRisk(std::string_view p) {
  if (p.starts_with("/")) return true;
  return p.size() >= 3 && base::IsAsciiAlpha(p[0]) && p[1] == ':' && p[2] == '/';
}

bool HasDrive(std::string_view p) {
  return p.size() >= 2 && base::IsAsciiAlpha(p[0]) && p[1] == ':';
}

std::vector<std::string> SplitNonEmpty(std::string_view p) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t at = p.find('/', start);
    if (at == std::string_view::npos) at = p.size();
    if (at > start) parts.emplace_back(p.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), base::IsAsciiDigit);
}

bool HasHighRiskClass(const std::vector<std::string>& segments) {
  std::vector<std::string> lowered;
  for (const std::string& s : segments) lowered.push_back(ToLower(s));
  std::string last = lowered.empty() ? "" : lowered.back();
  std::string ext = Extension(last);
  std::vector<std::string> tokens = FilenameTokens(last.substr(0, last.size() - ext.size()));
  for (PathClass cls :
       {kPathClassAuth, kPathClassSecret, kPathClassMigration, kPathClassSchema, kPathClassApi}) {
    if (ClassMatches(lowered, tokens, ext, Def(cls))) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> PathSegments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == ".") return {};
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = path.find('/', start);
    out.emplace_back(
        path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<std::string> FilenameTokens(std::string_view name) {
  std::vector<std::string> tokens;
  std::string current;
  while (!name.empty()) {
    base::DecodedRune r = base::DecodeRune(name);
    size_t size = r.Size == 0 ? 1 : r.Size;
    // ASCII letters and digits, and every non-ASCII character but white
    // space; ASCII punctuation, white space and invalid bytes separate. The
    // process locale plays no part.
    bool word = r.Rune < 0x80 ? base::IsAsciiAlnum(static_cast<char>(r.Rune))
                              : !r.Invalid() && !base::IsSpace(r.Rune);
    if (word) {
      current.append(name.substr(0, size));
    } else if (!current.empty()) {
      tokens.push_back(ToLower(current));
      current.clear();
    }
    name.remove_prefix(size);
  }
  if (!current.empty()) tokens.push_back(ToLower(current));
  return tokens;
}

bool IsTestFilename(const std::vector<std::string>& segments) {
  return !segments.empty() && HasTestEnding(ToLower(segments.back()));
}

std::optional<std::string> RiskPathWithin(std::string_view root_text, std::string_view path_text) {
  std::string root = NormalizeRiskPath(root_text);
  std::string path = NormalizeRiskPath(path_text);
  if (!IsAbsRisk(root) || !IsAbsRisk(path)) return std::nullopt;
  std::string cmp_root = root;
  std::string cmp_path = path;
  if (HasDrive(root)) {
    cmp_root = ToLower(root);
    cmp_path = ToLower(path);
  }
  if (cmp_root == cmp_path) return ".";
  std::string prefix = cmp_root.ends_with("/") ? cmp_root : cmp_root + "/";
  if (cmp_path.starts_with(prefix)) return path.substr(prefix.size());
  return std::nullopt;
}

bool GoTestTempComponent(std::string_view segment) {
  std::string lowered = ToLower(segment);
  if (!lowered.starts_with("test") || lowered.size() < 5) return false;
  return lowered.back() >= '0' && lowered.back() <= '9';
}

std::string RiskRelevantPath(std::string_view path_text, std::string_view root) {
  std::string path = NormalizeRiskPath(path_text);
  if (!IsAbsRisk(path)) return path;
  if (std::optional<std::string> rel = RiskPathWithin(root, path)) return *std::move(rel);
  std::vector<std::string> parts = SplitNonEmpty(path);
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    if (!GoTestTempComponent(parts[i]) || !AllDigits(parts[i + 1])) continue;
    std::vector<std::string> before(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
    if (HasHighRiskClass(before)) return path;
    return Join(parts, i + 2, parts.size());
  }
  return path;
}

bool HasRiskPathSegment(std::string_view path, std::string_view segment) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (const std::string& s : SplitNonEmpty(path)) {
    if (s == segment) return true;
  }
  return false;
}

bool PathLooksLowRisk(std::string_view path, std::string_view root) {
  std::string p = RiskRelevantPath(path, root);
  std::string s = ToLower(p);
  std::string_view trimmed = s;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  size_t cut = trimmed.rfind('/');
  std::string b(cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1));
  if (b.empty()) b = ".";
  bool relative = !IsAbsRisk(p);
  if (HasTestEnding(s)) return true;
  if (relative && (HasRiskPathSegment(s, "testdata") || HasRiskPathSegment(s, "__tests__") ||
                   HasRiskPathSegment(s, "fixtures"))) {
    return true;
  }
  if (b.ends_with(".md") || b.ends_with(".mdx") || b.ends_with(".txt") || b.ends_with(".rst")) {
    return true;
  }
  if (relative && (HasRiskPathSegment(s, "docs") || HasRiskPathSegment(s, "locales") ||
                   HasRiskPathSegment(s, "i18n"))) {
    return true;
  }
  if (b.starts_with("readme")) return true;
  return b.ends_with(".css") && s.find("sandbox") == std::string::npos;
}

PathClass ClassifyPath(std::string_view path, std::string_view root) {
  std::string p = RiskRelevantPath(path, root);
  if (p.empty() || p == ".") return kPathClassNone;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> segments = PathSegments(ToLower(p));
  std::string last = segments.empty() ? "" : segments.back();
  std::string ext = Extension(last);
  std::vector<std::string> tokens =
      FilenameTokens(std::string_view(last).substr(0, last.size() - ext.size()));
  for (PathClass cls :
       {kPathClassAuth, kPathClassSecret, kPathClassMigration, kPathClassSchema, kPathClassApi}) {
    if (ClassMatches(segments, tokens, ext, Def(cls))) return cls;
  }
  if (PathLooksLowRisk(path, root)) {
    for (PathClass cls : {kPathClassStyle, kPathClassLocale, kPathClassTestData, kPathClassDocs}) {
      if (ClassMatches(segments, tokens, ext, Def(cls))) return cls;
    }
    return kPathClassDocs;
  }
  if (ClassMatches(segments, tokens, ext, Def(kPathClassConcurrency))) return kPathClassConcurrency;
  return kPathClassNone;
}

std::string PathModule(std::string_view path, std::string_view root) {
  std::string p = RiskRelevantPath(path, root);
  if (p.empty() || p == ".") return "";
  std::vector<std::string> segments = PathSegments(ToLower(p));
  if (segments.empty()) return "";
  if (segments.size() > 1 && In(segments[0], {"cmd", "docs", "tools", "desktop", "internal"})) {
    return segments[0] + "/" + segments[1];
  }
  return segments[0];
}

bool MemoryOnlyMutation(std::string_view tool) {
  return In(ToLower(TrimSpace(tool)), {"remember", "forget"});
}

bool ToolLooksHighRisk(std::string_view tool) {
  return HasPrivilegedToolMarker(ToLower(TrimSpace(tool)));
}

RiskLevel ClassifyMutationRiskWithin(const std::vector<Receipt>& receipts, int64_t start,
                                     std::string_view root) {
  size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  bool opaque = false;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (size_t i = from; i < receipts.size(); ++i) {
    const Receipt& r = receipts[i];
    if (!r.Success || !r.Mutation) continue;
    if (r.Paths.empty() && !MemoryOnlyMutation(r.ToolName)) opaque = true;
    if (ToolLooksHighRisk(r.ToolName)) return "high";
    for (const std::string& p : r.Paths) {
      if (seen.insert(p).second) paths.push_back(p);
    }
  }
  if (opaque || paths.size() >= 10) return "high";
  for (const std::string& p : paths) {
    PathClass cls = ClassifyPath(p, root);
    if (cls >= kPathClassSchema && cls <= kPathClassApi) return "high";
  }
  for (const std::string& p : paths) {
    if (!PathLooksLowRisk(p, root)) return "medium";
  }
  return "low";
}

RiskLevel MutationRiskAfterWithin(const Ledger* ledger, int64_t start, std::string_view root) {
  if (ledger == nullptr) return "low";
  return ClassifyMutationRiskWithin(ledger->Receipts(), start, root);
}
RiskLevel MutationRiskAfter(const Ledger* ledger, int64_t start) {
  return MutationRiskAfterWithin(ledger, start, "");
}
RiskLevel MutationRisk(const Ledger* ledger) { return MutationRiskAfterWithin(ledger, -1, ""); }
RiskLevel MutationRiskWithin(const Ledger* ledger, std::string_view root) {
  return MutationRiskAfterWithin(ledger, -1, root);
}

std::vector<std::string> PathsSince(const Ledger* ledger, int64_t start) {
  if (ledger == nullptr) return {};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Receipt& r : ledger->ReceiptsSince(start)) {
    if (!r.Success || (!r.Mutation && !r.Write)) continue;
    for (const std::string& p : r.Paths) {
      if (!p.empty() && seen.insert(p).second) out.push_back(p);
    }
  }
  return out;
}

// ---- write scope --------------------------------------------------------------

std::vector<std::string> DefaultScratchRoots() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return {"/tmp"};
  return {tmp.string()};
}

std::vector<std::string> UniqueCleanRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& root : roots) {
    std::string_view trimmed = TrimSpace(root);
    if (trimmed.empty()) continue;
    std::string cleaned = base::CleanPath(trimmed);
    if (seen.insert(ToLower(cleaned)).second) out.push_back(std::move(cleaned));
  }
  return out;
}

std::vector<std::string> ScratchRootList(const std::vector<std::string>& extra) {
  std::vector<std::string> roots = DefaultScratchRoots();
  roots.insert(roots.end(), extra.begin(), extra.end());
  return UniqueCleanRoots(roots);
}

std::string ScopeAbs(std::string_view path, std::string_view root) {
  if (base::IsAbsPath(path) || TrimSpace(root).empty()) return base::CleanPath(path);
  return base::JoinPath({root, path});
}

bool PathInside(std::string_view base_text, std::string_view target_text) {
  std::string_view b = TrimSpace(base_text);
  std::string_view t = TrimSpace(target_text);
  if (b.empty() || t.empty()) return false;
  base::Result<std::string> rel = base::RelPath(base::CleanPath(b), base::CleanPath(t));
  if (!rel) return false;
  return *rel == "." || (*rel != ".." && !rel->starts_with("../"));
}

base::Result<std::string> ResolveScopePath(std::string_view path) {
  base::Result<std::string> abs = base::AbsPath(path);
  if (!abs) return base::Fail(base::Wrap(abs.error(), "resolve scope path"));
  std::string head = *abs;
  std::string tail;
  while (true) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(head, ec);
    if (!ec) return tail.empty() ? resolved.string() : base::JoinPath({resolved.string(), tail});
    std::string parent = base::DirName(head);
    if (parent == head) return *abs;
    std::string last = base::BaseName(head);
    tail = tail.empty() ? last : base::JoinPath({last, tail});
    head = parent;
  }
}

WriteScope ResolvedScratchScope(std::string_view abs, std::string_view root,
                                const std::vector<std::string>& scratch_roots) {
  base::Result<std::string> resolved = ResolveScopePath(abs);
  if (!resolved) return WriteScope::kOutside;
  auto contains = [&](std::string_view dir) {
    base::Result<std::string> r = ResolveScopePath(dir);
    if (!r) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(*r, ec)) return false;
    return PathInside(*r, *resolved);
  };
  if (!TrimSpace(root).empty() && contains(root)) return WriteScope::kWorkspace;
  for (const std::string& scratch : scratch_roots) {
    if (contains(scratch)) return WriteScope::kScratch;
  }
  return WriteScope::kOutside;
}

WriteScope ClassifyWriteScope(std::string_view path_text, std::string_view root,
                              const std::vector<std::string>& extra_scratch_roots) {
  std::string_view path = TrimSpace(path_text);
  if (path.empty()) return WriteScope::kWorkspace;
  std::string abs = ScopeAbs(path, root);
  bool blank_root = TrimSpace(root).empty();
  if ((!root.empty() && PathInside(root, abs)) || (!base::IsAbsPath(path) && blank_root)) {
    return WriteScope::kWorkspace;
  }
  std::vector<std::string> scratch = ScratchRootList(extra_scratch_roots);
  for (const std::string& s : scratch) {
    if (PathInside(s, abs)) return ResolvedScratchScope(abs, root, scratch);
  }
  return base::IsAbsPath(abs) ? WriteScope::kOutside : WriteScope::kWorkspace;
}

bool IsDeliveryMutation(std::string_view root, const std::vector<std::string>& extra_scratch_roots,
                        const Receipt& receipt) {
  if (!receipt.Success || (!receipt.Write && !receipt.Mutation)) return false;
  if (receipt.DeliveryScope == WriteScope::kScratch) return false;
  if (receipt.Paths.empty()) return true;
  for (const std::string& p : receipt.Paths) {
    if (ClassifyWriteScope(p, root, extra_scratch_roots) != WriteScope::kScratch) return true;
  }
  return false;
}

}  // namespace quillmar::evidence
