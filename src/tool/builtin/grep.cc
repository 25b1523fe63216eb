// The "grep" tool's front end: arguments, path resolution and confinement,
// the time limit, and the choice among the overlay, ripgrep and the native
// engine.
#include "tool/builtin/grep.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/path.h"
#include "tool/builtin/bash.h"
#include "tool/builtin/grep_native.h"
#include "tool/builtin/grep_ripgrep.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

constexpr std::string_view kTail =
    " Returns matching lines as path:line:text, capped at 200 matches. Independent searches with "
    "no data dependency should be issued in the same round.";

struct GrepArgs {
  std::string Pattern;
  std::string Path;
  int64_t TimeoutSeconds = 0;
};

base::Result<GrepArgs> DecodeArgs(std::string_view args) {
  GrepArgs out;
  if (args.empty()) return out;
  base::Result<void> read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& reader) {
    reader.Str("pattern", out.Pattern);
    reader.Str("path", out.Path);
    reader.Int("timeout_seconds", out.TimeoutSeconds);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return out;
}

// The error of a path the call may not or cannot read.
base::Error PathError(const ResolvedPath& path, const base::Error& err) {
  if (path.External) return base::Errorf("grep {}: {}", path.DisplayPath, path.ErrorText(err));
  return base::Wrap(err, "grep " + path.DisplayPath);
}

std::unique_ptr<re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<re2::RE2>(pattern, options);
}

}  // namespace

base::Duration SearchTimeLimit(int64_t timeout_seconds) {
  if (timeout_seconds <= 0) return std::chrono::seconds(30);
  return std::chrono::seconds(std::min<int64_t>(timeout_seconds, 300));
}

std::string GrepTool::Description() const {
  if (!f_.Rg.empty()) {
    return "Search for a regular expression in a file, or recursively under a directory — "
           "ripgrep-backed, so it honors .gitignore." +
           std::string(kTail);
  }
  return "Search for a regular expression in a file, or recursively under a directory (skips "
         "hidden files and files matched by .gitignore)." +
         std::string(kTail);
}

std::string GrepTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("pattern":{"type":"string","description":"Regular expression (RE2 syntax)"},)js"
         R"js("path":{"type":"string","description":"File or directory to search (default \".\")"},)js"
         R"js("timeout_seconds":{"type":"integer","minimum":1,"description":"Abort and return )js"
         R"js(partial matches after this many seconds (default 30, max 300). Raise it for a large )js"
         R"js(tree; lower it for a quick probe."}},"required":["pattern"]})js";
}

base::Result<std::string> GrepTool::Execute(const base::Context& ctx, std::string_view args) const {
  auto decoded = DecodeArgs(args);
  if (!decoded) return base::Fail(decoded.error());
  if (decoded->Pattern.empty()) return base::Fail(base::New("pattern is required"));
  if (decoded->Path.empty()) decoded->Path = ".";
  ResolvedPath path = ResolveReadablePath(f_.WorkDir, decoded->Path, f_.Paths.get());
  base::Duration limit = SearchTimeLimit(decoded->TimeoutSeconds);
  auto [call, cancel] = base::WithTimeout(ctx, limit);
  struct CancelOnReturn {
    base::CancelFunc& Fn;
    ~CancelOnReturn() { Fn(); }
  } release{cancel};

  struct stat st {};
  bool exists = ::stat(path.Path.c_str(), &st) == 0;
  base::Error stat_error = exists ? base::Error() : base::OsErrorFrom("stat", path.Path);
  bool is_dir = exists && S_ISDIR(st.st_mode);
  switch (ConfineRead(f_.Rules, path.Path)) {
    case ReadVerdict::kForbidden: {
      // Answered exactly as if nothing were there: a file with the error a
      // missing one gets, so that the two cannot be told apart.
      if (is_dir) return FormatGrep({}, false, limit);
      return base::Fail(PathError(path, base::OsErrorFrom("stat", path.Path, ENOENT)));
    }
    case ReadVerdict::kNeedsApproval:
      if (auto ok = CheckRead(call, f_.Rules, path.Path); !ok) return base::Fail(ok.error());
      break;
    case ReadVerdict::kAllowed:
      break;
  }

  auto timed_out = [&] { return base::Is(call.Err(), base::kErrDeadlineExceeded); };
  if (f_.Overlay && !path.External && base::IsAbsPath(path.Path)) {
    if (auto text = f_.Overlay->ReadTextFile(call, path.Path)) {
      auto re = Compile(decoded->Pattern);
      if (!re->ok()) return base::Fail(base::Errorf("invalid pattern: {}", re->error()));
      auto found = GrepText(call, *re, *text, path.DisplayFor(path.Path));
      if (!found) return base::Fail(base::Wrap(found.error(), "grep overlay"));
      return FormatGrep(*found, timed_out(), limit);
    }
  }

  if (!exists) return base::Fail(PathError(path, stat_error));

  if (!f_.Rg.empty()) {
    RipgrepRequest req{f_.Rg,
                       decoded->Pattern,
                       path,
                       limit,
                       f_.Sandbox,
                       f_.SessionTemp,
                       !f_.Rules.ForbidRoots.empty(),
                       f_.Rules,
                       ctx};
    RipgrepRun run = RunRipgrep(call, req);
    if (run.Answered) return std::move(run.Answer);
  }

  auto re = Compile(decoded->Pattern);
  if (!re->ok()) return base::Fail(base::Errorf("invalid pattern: {}", re->error()));
  GrepMatches found = RunNativeGrep(call, *re, path, f_.Rules);
  return FormatGrep(found, timed_out(), limit);
}

std::shared_ptr<GrepTool> ConfineSearch(std::string rg, sandbox::Spec sandbox,
                                        std::vector<std::string> forbid_roots) {
  GrepTool::Fields fields;
  fields.Rg = std::move(rg);
  fields.Sandbox = std::move(sandbox);
  fields.Rules.ForbidRoots = std::move(forbid_roots);
  return std::make_shared<GrepTool>(std::move(fields));
}

ToolPtr BindSessionTemp(const ToolPtr& tool, std::shared_ptr<sessiontemp::Manager> manager) {
  if (const auto* bash = dynamic_cast<const Bash*>(tool.get())) {
    BashSetup setup = bash->Setup();
    setup.SessionTemp = std::move(manager);
    return std::make_shared<Bash>(std::move(setup));
  }
  const auto* grep = dynamic_cast<const GrepTool*>(tool.get());
  if (grep == nullptr) return tool;
  GrepTool::Fields fields = grep->GetFields();
  fields.SessionTemp = std::move(manager);
  return std::make_shared<GrepTool>(std::move(fields));
}

ToolPtr GrepTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const {
  return std::make_shared<GrepTool>(Fields{frame.WorkDir(), frame.Paths(), ws.RgPath, frame.Read(),
                                           ws.Sandbox, ws.SessionTemp, ws.Overlay});
}

}  // namespace quillmar::tool::builtin
