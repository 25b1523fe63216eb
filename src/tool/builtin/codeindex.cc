// The "code_index" tool. A call first walks (at most kCodeIndexMaxFiles
// supported files, in byte order), then reads and parses the kept files one
// by one; an unfiltered outline stops parsing once it has enough symbols.
#include "tool/builtin/codeindex.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "gosource/syntax.h"
#include "gosource/top_level.h"
#include "re2/re2.h"
#include "tool/call_arguments.h"
#include "tool/builtin/workspace_frame.h"
#include "workspace/beneath.h"

namespace quillmar::tool::builtin {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 200;

constexpr std::array<std::string_view, 11> kSkippedDirs = {
    ".git",     ".idea", ".next",        ".vscode", "__pycache__", "build",
    "coverage", "dist",  "node_modules", "target",  "vendor"};

constexpr std::array<std::string_view, 16> kSupportedExtensions = {
    ".c",  ".h",   ".cc", ".cpp", ".hpp", ".cs", ".go", ".java",
    ".js", ".jsx", ".kt", ".kts", ".py",  ".rs", ".ts", ".tsx"};

// One line pattern: the kind its matches get (or, with a kind group, the
// kind the line spells) and the groups that hold the name and the kind.
struct Matcher {
  std::string_view Kind;
  const re2::RE2* Re = nullptr;
  int NameGroup = 1;
  int KindGroup = 0;
};

// The line patterns, compiled once and shared read-only by all calls. They
// are matched over bytes (Latin-1), so that a line that is not valid UTF-8
// is still matched: every pattern is ASCII, and a negated class such as
// [^;] then takes each byte of a multi-byte character as it would take the
// character.
const std::array<std::unique_ptr<re2::RE2>, 12>& Patterns() {
  static const auto* patterns = [] {
    constexpr std::array<std::string_view, 12> kTexts = {
        R"(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*)\b)",
        R"(^\s*(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()",
        R"(^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)",
        R"(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\()",
        R"(^\s*(?:export\s+)?interface\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)",
        R"(^\s*(?:export\s+)?type\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)",
        R"(^\s*(?:export\s+)?enum\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)",
        R"(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$][A-Za-z0-9_$]*)\s*=>)",
        R"(^\s*(?:public|protected|private|abstract|final|static|sealed|data|\s)*\s*(class|interface|enum|record|object)\s+([A-Za-z_][A-Za-z0-9_]*)\b)",
        R"(^\s*(?:public|protected|private|static|final|abstract|synchronized|native|\s)+[\w<>\[\], ?]+\s+([A-Za-z_][A-Za-z0-9_]*)\s*\([^;]*\)\s*(?:\{|$))",
        R"(^\s*(?:pub(?:\([^)]*\))?\s+)?(fn|struct|enum|trait)\s+([A-Za-z_][A-Za-z0-9_]*)\b)",
        R"(^\s*(?:[\w:*&<>\[\],]+\s+)+([A-Za-z_][A-Za-z0-9_]*)\s*\([^;]*\)\s*(?:\{|$))",
    };
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto* out = new std::array<std::unique_ptr<re2::RE2>, 12>();
    for (size_t i = 0; i < kTexts.size(); ++i) {
      (*out)[i] =
          std::make_unique<re2::RE2>(re2::StringPiece(kTexts[i].data(), kTexts[i].size()), options);
    }
    return out;
  }();
  return *patterns;
}

// The matchers of a file's extension, in the order they are tried.
std::vector<Matcher> MatchersFor(std::string_view ext) {
  const auto& p = Patterns();
  auto m = [&](std::string_view kind, int pattern, int name_group = 1, int kind_group = 0) {
    return Matcher{kind, p[static_cast<size_t>(pattern - 1)].get(), name_group, kind_group};
  };
  if (ext == ".py") return {m("class", 1), m("func", 2)};
  if (ext == ".js" || ext == ".jsx" || ext == ".ts" || ext == ".tsx") {
    return {m("class", 3), m("func", 4), m("interface", 5),
            m("type", 6),  m("enum", 7), m("func", 8)};
  }
  if (ext == ".java" || ext == ".kt" || ext == ".kts" || ext == ".cs") {
    return {m("", 9, 2, 1), m("method", 10)};
  }
  if (ext == ".rs") return {m("", 11, 2, 1)};
  if (ext == ".c" || ext == ".h" || ext == ".cc" || ext == ".cpp" || ext == ".hpp") {
    return {m("func", 12)};
  }
  return {};
}

std::string NormalizeKind(std::string_view kind) {
  std::string out = base::ToLower(base::TrimSpace(kind));
  return out == "function" ? "func" : out;
}

std::optional<CodeSymbol> MatchLine(const Matcher& matcher, std::string_view line) {
  const re2::RE2& re = *matcher.Re;
  int groups = re.NumberOfCapturingGroups();
  if (groups < matcher.NameGroup) return std::nullopt;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                sub.data(), static_cast<int>(sub.size()))) {
    return std::nullopt;
  }
  auto group = [&](int index) {
    const re2::StringPiece& s = sub[static_cast<size_t>(index)];
    return std::string_view(s.data(), s.size());
  };
  std::string_view name = base::TrimSpace(group(matcher.NameGroup));
  if (name.empty()) return std::nullopt;
  CodeSymbol symbol;
  symbol.Name = std::string(name);
  symbol.Kind = std::string(matcher.Kind);
  if (matcher.KindGroup > 0 && matcher.KindGroup <= groups &&
      !base::TrimSpace(group(matcher.KindGroup)).empty()) {
    symbol.Kind = NormalizeKind(group(matcher.KindGroup));
  }
  symbol.Signature = std::string(base::TrimSpace(line));
  return symbol;
}

std::vector<CodeSymbol> ParseText(std::string_view display, std::string_view ext,
                                  std::string_view text) {
  std::vector<Matcher> matchers = MatchersFor(ext);
  std::vector<CodeSymbol> out;
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() >= kCodeIndexMaxLineBytes) return {};
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (const Matcher& matcher : matchers) {
      if (auto symbol = MatchLine(matcher, line)) {
        symbol->File = std::string(display);
        symbol->Line = line_no;
        out.push_back(std::move(*symbol));
        break;
      }
    }
  }
  return out;
}

std::string ReceiverName(const gosource::ReceiverType& r) {
  switch (r.Shape) {
    case gosource::ReceiverType::Form::kName:
      return r.Name;
    case gosource::ReceiverType::Form::kQualified:
      return r.Qualifier + "." + r.Name;
    case gosource::ReceiverType::Form::kOther:
      break;
  }
  return "";
}

std::vector<CodeSymbol> ParseGo(std::string_view display, std::string_view text) {
  // A file that does not parse as a whole yields nothing, however sound
  // its declarations look from the outside.
  if (!gosource::CheckSyntax(text)) return {};
  auto decls = gosource::ParseTopLevel(text);
  if (!decls) return {};
  std::vector<CodeSymbol> out;
  for (const auto& d : *decls) {
    if (d.Name.empty()) continue;
    CodeSymbol s;
    s.Name = d.Name;
    s.File = std::string(display);
    s.Line = d.NameLine;
    switch (d.Kind) {
      case gosource::DeclKind::kFunc:
        s.Kind = d.HasReceiver ? "method" : "func";
        if (d.HasReceiver) s.Parent = ReceiverName(d.Receiver);
        s.Signature = s.Parent.empty() ? "func " + d.Name : "func (" + s.Parent + ") " + d.Name;
        break;
      case gosource::DeclKind::kType:
        s.Kind = d.Form == gosource::TypeForm::kStruct      ? "struct"
                 : d.Form == gosource::TypeForm::kInterface ? "interface"
                                                            : "type";
        s.Signature = s.Kind + " " + d.Name;
        break;
      case gosource::DeclKind::kConst:
      case gosource::DeclKind::kVar:
        s.Kind = d.Kind == gosource::DeclKind::kConst ? "const" : "var";
        s.Signature = s.Kind + " " + d.Name;
        break;
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool Supported(std::string_view path) {
  std::string_view ext = detail::CodeIndexExtension(path);
  return std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), ext) !=
         kSupportedExtensions.end();
}

bool Readable(const ReadRules& rules, const std::string& path) {
  // A secret file that would need the user's approval is passed over: a
  // walk cannot stop to ask.
  return ConfineRead(rules, path) == ReadVerdict::kAllowed;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.ends_with('/')) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Collects the supported files below a root in byte order of names,
// without following links and past the skipped and forbidden directories.
class FileWalk {
 public:
  FileWalk(const base::Context& ctx, const ReadRules& rules) : ctx_(ctx), rules_(rules) {}

  base::Result<void> Dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(d);
    } else {
      return {};  // an unreadable directory is passed over
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (ctx_.Done()) return base::Fail(ctx_.Err());
      std::string full = Join(dir, name);
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (!Readable(rules_, full)) continue;
        if (std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end()) {
          continue;
        }
        if (auto walked = Dir(full); !walked) return walked;
        if (Full()) return {};
        continue;
      }
      Keep(full);
      if (Full()) return {};
    }
    return {};
  }

  void Keep(const std::string& path) {
    if (Supported(path) && Readable(rules_, path)) files_.push_back(path);
  }
  bool Full() const { return files_.size() >= kCodeIndexMaxFiles; }
  std::vector<std::string>& Files() { return files_; }

 private:
  const base::Context& ctx_;
  const ReadRules& rules_;
  std::vector<std::string> files_;
};

// The file's bytes, or nothing when it cannot be read, is no regular file,
// is forbidden or is larger than the limit (told from the open file, so a
// huge file is never read).
std::optional<std::string> ReadSource(const ReadRules& rules, const std::string& path) {
  auto real = RealPath(path);
  if (!real || ConfineRealRead(rules, *real) != ReadVerdict::kAllowed) return std::nullopt;
  auto rel = base::RelPath("/", *real);
  if (!rel) return std::nullopt;
  auto fd = workspace::OpenRegularFileBeneath("/", *rel);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0 || st.st_size > kCodeIndexMaxFileBytes) return std::nullopt;
  if (!CheckOpenedRead(rules, st, path)) return std::nullopt;
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd->Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > static_cast<size_t>(kCodeIndexMaxFileBytes)) return std::nullopt;
  }
  return data;
}

std::string DisplayPath(const std::string& work_dir, const std::string& path) {
  std::string out = path;
  if (!work_dir.empty()) {
    if (auto rel = base::RelPath(work_dir, path)) {
      if (*rel != ".." && !rel->starts_with("../")) out = *rel;
    }
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

struct Collected {
  std::vector<CodeSymbol> Symbols;
  bool Truncated = false;
};

base::Result<Collected> Collect(const base::Context& ctx, const CodeIndex::Fields& f,
                                const std::string& root, int64_t walk_limit, bool early_stop) {
  Collected out;
  if (!Readable(f.Rules, root)) return out;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return base::Fail(base::Wrap(base::OsErrorFrom("stat", root), "code_index " + root));
  }
  FileWalk walk(ctx, f.Rules);
  struct stat lst {};
  if (S_ISDIR(st.st_mode) && ::lstat(root.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode)) {
    if (ctx.Done()) return base::Fail(base::Wrap(ctx.Err(), "code_index walk " + root));
    if (auto walked = walk.Dir(root); !walked) {
      return base::Fail(base::Wrap(walked.error(), "code_index walk " + root));
    }
  } else if (Supported(root)) {
    // A file, or a link to a directory, which the walk would not enter;
    // the root already passed the read rules.
    walk.Files().push_back(root);
  }
  std::vector<std::string>& files = walk.Files();
  std::sort(files.begin(), files.end());
  out.Truncated = files.size() >= kCodeIndexMaxFiles;
  for (const auto& file : files) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    auto data = ReadSource(f.Rules, file);
    if (!data) continue;
    std::string display = DisplayPath(f.WorkDir, file);
    std::vector<CodeSymbol> found =
        detail::CodeSymbolsOf(display, detail::CodeIndexExtension(file), *data);
    std::move(found.begin(), found.end(), std::back_inserter(out.Symbols));
    if (early_stop && walk_limit > 0 && static_cast<int64_t>(out.Symbols.size()) >= walk_limit) {
      out.Truncated = true;
      break;
    }
  }
  std::stable_sort(out.Symbols.begin(), out.Symbols.end(),
                   [](const CodeSymbol& a, const CodeSymbol& b) {
                     if (a.File != b.File) return a.File < b.File;
                     if (a.Line != b.Line) return a.Line < b.Line;
                     return a.Name < b.Name;
                   });
  return out;
}

std::vector<CodeSymbol> Filter(std::vector<CodeSymbol> symbols, std::string_view kind,
                               std::string_view query) {
  std::string want_kind = base::ToLower(base::TrimSpace(kind));
  std::string want_text = base::ToLower(base::TrimSpace(query));
  std::vector<CodeSymbol> out;
  for (auto& s : symbols) {
    if (!want_kind.empty() && base::ToLower(s.Kind) != want_kind) continue;
    if (!want_text.empty() &&
        base::ToLower(s.Name + " " + s.Parent + " " + s.Signature).find(want_text) ==
            std::string::npos) {
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string Format(const std::vector<CodeSymbol>& symbols, bool truncated) {
  if (symbols.empty()) return "(no symbols)";
  std::string out;
  for (const auto& s : symbols) {
    if (!out.empty()) out += '\n';
    std::string shown = s.Parent.empty() ? s.Name : s.Parent + "." + s.Name;
    out += s.File + ":" + std::to_string(s.Line) + ": " + s.Kind + " " + shown;
    if (!s.Signature.empty()) out += " \u2014 " + s.Signature;
  }
  if (truncated) out += "\n... (truncated; narrow path/query/kind or raise limit)";
  return out;
}

struct CodeIndexArgs {
  std::string Action;
  std::string Path;
  std::string Query;
  std::string Kind;
  int64_t Limit = 0;
};

}  // namespace

namespace detail {

std::string_view CodeIndexExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

std::vector<CodeSymbol> CodeSymbolsOf(std::string_view display, std::string_view extension,
                                      std::string_view text) {
  if (extension == ".go") return ParseGo(display, text);
  return ParseText(display, extension, text);
}

}  // namespace detail

std::string CodeIndex::Description() const {
  return "Lightweight built-in code symbol index. Prefer lsp_* for language semantics and "
         "installed code graph MCP tools for call graph, impact, and architecture relationships; "
         "use this as the local fallback for file outlines and symbol definition candidates, then "
         "verify with read_file or grep.";
}

std::string CodeIndex::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("action":{"type":"string","enum":["outline","search"],"description":"outline lists )js"
         R"js(symbols under path; search finds symbol definition candidates by name."},)js"
         R"js("path":{"type":"string","description":"File or directory path to inspect )js"
         R"js((default \".\")."},)js"
         R"js("query":{"type":"string","description":"Symbol name or substring for )js"
         R"js(action=search."},)js"
         R"js("kind":{"type":"string","description":"Optional symbol kind filter, such as func, )js"
         R"js(method, class, type, interface, const, var, struct, enum, trait."},)js"
         R"js("limit":{"type":"integer","minimum":1,"description":"Maximum symbols to return )js"
         R"js((default 100, max 200)."}},"required":["action"]})js";
}

ToolPtr CodeIndex::ForWorkspace(const WorkspaceFrame& frame, const Workspace& /*ws*/) const {
  return std::make_shared<CodeIndex>(Fields{frame.WorkDir(), frame.Read()});
}

base::Result<std::string> CodeIndex::Execute(const base::Context& ctx,
                                             std::string_view args) const {
  CodeIndexArgs a;
  if (auto read = ReadCallArgs(args, "codeIndexArgs",
                               [&](base::JsonObjectReader& r) {
                                 r.Str("action", a.Action);
                                 r.Str("path", a.Path);
                                 r.Str("query", a.Query);
                                 r.Str("kind", a.Kind);
                                 r.Int("limit", a.Limit);
                               });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid args"));
  }
  std::string action = base::ToLower(base::TrimSpace(a.Action));
  if (action != "outline" && action != "search") {
    return base::Fail(base::New("action must be outline or search"));
  }
  if (a.Path.empty()) a.Path = ".";
  int64_t limit = a.Limit <= 0 ? kDefaultLimit : std::min(a.Limit, kMaxLimit);
  if (action == "search" && base::TrimSpace(a.Query).empty()) {
    return base::Fail(base::New("query is required for action=search"));
  }
  std::string root = ResolveIn(f_.WorkDir, a.Path);
  bool filtered = !base::TrimSpace(a.Kind).empty() || !base::TrimSpace(a.Query).empty();
  bool outline = action == "outline";
  int64_t walk_limit = outline && filtered ? 0 : limit;
  auto collected = Collect(ctx, f_, root, walk_limit, outline);
  if (!collected) return base::Fail(collected.error());
  std::vector<CodeSymbol> symbols = Filter(std::move(collected->Symbols), a.Kind, a.Query);
  bool truncated = collected->Truncated;
  if (static_cast<int64_t>(symbols.size()) > limit) {
    symbols.resize(static_cast<size_t>(limit));
    truncated = true;
  }
  return Format(symbols, truncated);
}

}  // namespace quillmar::tool::builtin
