// The ripgrep engine. Output arrives on the launcher's copier thread, so the
// collected lines live under a mutex until the child has been waited for.
// ripgrep chooses the files (its ignore rules, its speed over a large tree);
// the lines shown are read by this program from files it opened and judged
// itself, as the native engine reads them. ripgrep cannot tell another hard
// link of a forbidden file from a plain file, and what it printed of a file
// swapped since cannot be told from the file either.
#include "tool/builtin/grep_ripgrep.h"

#include <sys/stat.h>

#include <re2/re2.h>

#include <algorithm>
#include <csignal>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "search/line_feed.h"
#include "secrets/credential_env.h"
#include "sessiontemp/manager.h"
#include "tool/builtin/grep_native.h"

namespace quillmar::tool::builtin {
namespace {

constexpr size_t kMaxStderr = 64 * 1024;

// Collects ripgrep's standard output lines, stopping at the match limit or
// at a line over the limit (and then killing the child).
class LineCollector : public proc::Writer {
 public:
  void Write(std::string_view data) override {
    base::MutexLock lock(mutex_);
    if (done_) return;  // the rest is drained and discarded
    auto state = feed_.Feed(data, [&](std::string_view line) {
      mutex_.AssertHeld();  // the feed calls back before returning
      out_.Lines.emplace_back(line);
      if (out_.Lines.size() >= kGrepMaxMatches) {
        out_.Truncated = true;
        return false;
      }
      return true;
    });
    if (state == search::LineFeed::State::kOverlong) {
      out_.Overlong.push_back(
          "ripgrep printed a line longer than 1 MiB; the rest of its output was not read");
    }
    if (state != search::LineFeed::State::kGoing) Stop();
  }

  void Finish() {
    base::MutexLock lock(mutex_);
    if (done_) return;
    auto state = feed_.Finish([&](std::string_view line) {
      mutex_.AssertHeld();  // the feed calls back before returning
      out_.Lines.emplace_back(line);
      return true;
    });
    if (state == search::LineFeed::State::kOverlong) {
      out_.Overlong.push_back(
          "ripgrep printed a line longer than 1 MiB; the rest of its output was not read");
    }
  }

  void SetCommand(std::weak_ptr<proc::Command> cmd) {
    base::MutexLock lock(mutex_);
    cmd_ = std::move(cmd);
  }

  GrepMatches Take() {
    base::MutexLock lock(mutex_);
    return std::move(out_);
  }

 private:
  void Stop() REQUIRES(mutex_) {
    done_ = true;
    if (auto cmd = cmd_.lock()) (void)cmd->SignalGroup(SIGKILL);  // ripgrep's group only
  }

  base::Mutex mutex_;
  search::LineFeed feed_ GUARDED_BY(mutex_){kGrepMaxLine};
  GrepMatches out_ GUARDED_BY(mutex_);
  bool done_ GUARDED_BY(mutex_) = false;
  std::weak_ptr<proc::Command> cmd_ GUARDED_BY(mutex_);
};

class TextCollector : public proc::Writer {
 public:
  void Write(std::string_view data) override {
    base::MutexLock lock(mutex_);
    if (text_.size() < kMaxStderr) text_.append(data.substr(0, kMaxStderr - text_.size()));
  }
  std::string Text() {
    base::MutexLock lock(mutex_);
    return text_;
  }

 private:
  base::Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
};

// Replaces entries of the same name (compared without regard to case) or
// adds them.
std::vector<std::string> ApplyEnvOverrides(std::vector<std::string> env,
                                           const std::vector<std::string>& overrides) {
  for (const auto& entry : overrides) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (auto& existing : env) {
      std::string_view existing_name = std::string_view(existing).substr(0, existing.find('='));
      if (base::EqualFold(existing_name, name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(entry);
  }
  return env;
}

bool IsFile(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> RipgrepArgs(std::string_view rg, std::string_view pattern,
                                     std::string_view path, bool protect_sensitive) {
  std::vector<std::string> args = {std::string(rg),   "--no-heading", "--line-number",
                                   "--with-filename", "--color",      "never"};
  if (protect_sensitive) {
    for (const char* glob : {"!.env", "!.git-credentials", "!.netrc", "!*.pem", "!*.key", "!*.p12",
                             "!*.pfx", "!.ssh/**"}) {
      args.emplace_back("--glob");
      args.emplace_back(glob);
    }
  }
  // A NUL after each file name: names may hold any other character.
  args.emplace_back("--null");
  args.emplace_back("--regexp");
  args.emplace_back(pattern);
  args.emplace_back("--");
  args.emplace_back(path);
  return args;
}

std::vector<std::string> RipgrepFiles(const std::vector<std::string>& lines) {
  std::vector<std::string> files;
  for (const std::string& line : lines) {
    size_t end = line.find('\0');
    if (end == std::string::npos || end == 0) continue;
    std::string_view file = std::string_view(line).substr(0, end);
    if (std::find(files.begin(), files.end(), file) == files.end()) files.emplace_back(file);
  }
  return files;
}

RipgrepRun RunRipgrep(const base::Context& ctx, const RipgrepRequest& req) {
  RipgrepRun run;
  auto args = RipgrepArgs(req.Rg, req.Pattern, req.Path.Path, secrets::ProtectSensitiveFiles());
  std::unique_ptr<sessiontemp::Lease> lease;
  // The session that makes the call owns the temporary folder; the tool's
  // own manager serves calls that come without one.
  std::shared_ptr<sessiontemp::Manager> temp = sessiontemp::FromContext(ctx);
  if (!temp) temp = req.SessionTemp;
  if (temp) {
    auto acquired = temp->Acquire();
    if (!acquired) {
      if (req.HasForbiddenRoots) return run;  // the native engine answers
      run.Answered = true;
      run.Answer = base::Fail(base::Wrap(acquired.error(), "session temporary directory"));
      return run;
    }
    lease = std::move(*acquired);
  }
  auto prepared = sandbox::PrepareArgs(args, lease ? lease->Dir() : "", req.Sandbox);
  run.Confined = prepared.Confined;
  if (req.HasForbiddenRoots && !prepared.Confined) return run;
  run.Answered = true;

  std::vector<std::string> rest(prepared.Args.begin() + 1, prepared.Args.end());
  auto cmd = proc::CommandContext(ctx, prepared.Args.front(), std::move(rest));
  cmd->SetEnv(ApplyEnvOverrides(secrets::ProcessEnv(), prepared.Env));
  auto out = std::make_shared<LineCollector>();
  auto err = std::make_shared<TextCollector>();
  out->SetCommand(cmd);
  cmd->SetStdout(out);
  cmd->SetStderr(err);
  if (auto started = cmd->Start(); !started) {
    run.Answer = base::Fail(base::Wrap(started.error(), "ripgrep"));
    return run;
  }
  (void)cmd->Wait();  // ripgrep's exit status says nothing the output does not
  out->Finish();
  GrepMatches printed = out->Take();
  bool timed_out = base::Is(ctx.Err(), base::kErrDeadlineExceeded);
  if (printed.Lines.empty() && printed.Overlong.empty() && !timed_out) {
    std::string complaint(base::TrimSpace(err->Text()));
    if (!complaint.empty()) {
      if (req.Path.External) complaint = req.Path.ErrorText(base::New(complaint));
      run.Answer = base::Fail(base::New("ripgrep: " + complaint));
      return run;
    }
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  re2::RE2 re(req.Pattern, options);
  if (!re.ok()) {
    run.Answer = base::Fail(base::Errorf("invalid pattern: {}", re.error()));
    return run;
  }
  GrepMatches matches = SearchFiles(req.Reread, re, req.Path, RipgrepFiles(printed.Lines),
                                    req.Rules);
  matches.Truncated = matches.Truncated || printed.Truncated;
  matches.Overlong.insert(matches.Overlong.end(), printed.Overlong.begin(), printed.Overlong.end());
  run.Answer = FormatGrep(matches, timed_out, req.Limit);
  return run;
}

std::string ResolveSearch(std::string_view engine, std::string_view rg_path, std::ostream* warn) {
  auto find = [&]() -> std::string {
    if (!rg_path.empty()) return IsFile(rg_path) ? std::string(rg_path) : "";
    auto found = proc::LookPath("rg");
    return found ? *found : "";
  };
  std::string choice = base::ToLower(base::TrimSpace(engine));
  if (choice == "native") return "";
  std::string rg = find();
  if (choice == "rg" && rg.empty() && warn != nullptr) {
    *warn << "warning: [tools.search] engine=\"rg\" but ripgrep (rg) was not found; using the "
             "native search engine\n";
  }
  return rg;
}

}  // namespace quillmar::tool::builtin
