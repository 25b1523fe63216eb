#include "proc/git_command.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string_view>

#include "base/ascii.h"
#include "secrets/credential_env.h"

namespace quillmar::proc {
namespace {

// Subcommands that produce diffs and accept --no-ext-diff and --no-textconv.
constexpr std::string_view kDiffSubcommands[] = {
    "diff", "diff-files", "diff-index", "diff-tree", "format-patch", "log", "show", "whatchanged",
};

// Settings that apply whatever the configuration says: no signing and no
// signature check (each runs gpg.program), and no "ext::" transport, which
// runs any command a remote's address names.
constexpr std::pair<std::string_view, std::string_view> kAlwaysOverridden[] = {
    {"commit.gpgsign", "false"},         {"tag.gpgsign", "false"},
    {"tag.forcesignannotated", "false"}, {"push.gpgsign", "false"},
    {"log.showsignature", "false"},      {"merge.verifysignatures", "false"},
    {"protocol.ext.allow", "never"},
};

// Keys without a subsection that name a program, with the value that runs
// none. An empty command runs nothing (git reports it cannot run "").
constexpr std::pair<std::string_view, std::string_view> kProgramKeys[] = {
    {"core.pager", "cat"},
    {"core.editor", ":"},
    {"sequence.editor", ":"},
    {"core.askpass", ""},
    {"core.sshcommand", "ssh"},
    {"core.alternaterefscommand", ""},
    {"diff.external", ""},
    {"credential.helper", ""},
    {"gpg.program", ""},
    {"gpg.ssh.defaultkeycommand", ""},
    {"interactive.difffilter", ""},
    {"imap.tunnel", ""},
};

// Variables of a named section ("filter.<name>.clean") that name a program,
// with the value that runs none.
struct NamedProgramKey {
  std::string_view Section;
  std::string_view Variable;
  std::string_view Neutral;
};
constexpr NamedProgramKey kNamedProgramKeys[] = {
    {"filter", "clean", ""},
    {"filter", "smudge", ""},
    {"filter", "process", ""},
    // A required filter that runs nothing would fail the call instead.
    {"filter", "required", "false"},
    {"diff", "command", ""},
    {"diff", "textconv", ""},
    {"merge", "driver", ""},
    {"credential", "helper", ""},
    {"gpg", "program", ""},
    {"pager", "", "false"},  // pager.<subcommand>
    {"difftool", "cmd", ""},
    {"mergetool", "cmd", ""},
    {"man", "cmd", ""},
    {"browser", "cmd", ""},
    {"guitool", "cmd", ""},
};

// remote.<name>.uploadpack and receivepack keep the first value git reads,
// the repository's before any override; the command-line options that name
// the default programs outrank them.
struct RemoteProgram {
  std::string_view Variable;
  std::string_view Option;
  std::initializer_list<std::string_view> Subcommands;
};
const RemoteProgram kRemotePrograms[] = {
    {"uploadpack", "--upload-pack=git-upload-pack", {"fetch", "pull", "ls-remote"}},
    {"receivepack", "--receive-pack=git-receive-pack", {"push"}},
};

// Splits "section.subsection.variable" (the subsection may hold dots) into
// its parts; a key without a subsection gives an empty one.
struct KeyParts {
  std::string_view Section;
  std::string_view Subsection;
  std::string_view Variable;
  bool HasSubsection = false;
};
KeyParts SplitKey(std::string_view key) {
  size_t first = key.find('.');
  size_t last = key.rfind('.');
  if (first == std::string_view::npos) return {key, {}, {}, false};
  if (first == last) return {key.substr(0, first), {}, key.substr(first + 1), false};
  return {key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1),
          true};
}

void Add(std::vector<std::pair<std::string, std::string>>& out, std::string key,
         std::string_view value) {
  auto same = [&key](const auto& entry) { return entry.first == key; };
  if (std::find_if(out.begin(), out.end(), same) == out.end()) {
    out.emplace_back(std::move(key), std::string(value));
  }
}

}  // namespace

std::vector<std::string> SafeGitArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out = {
      // A folder that cannot hold hooks: no hook runs.
      "-c",
      "core.hooksPath=/dev/null",
      "-c",
      "core.fsmonitor=false",
  };
  if (args.empty()) return out;
  out.push_back(args[0]);
  if (std::find(std::begin(kDiffSubcommands), std::end(kDiffSubcommands), args[0]) !=
      std::end(kDiffSubcommands)) {
    out.push_back("--no-ext-diff");
    out.push_back("--no-textconv");
  }
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> ProgramOverrides(std::string_view config_list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : kAlwaysOverridden) Add(out, std::string(key), value);
  size_t start = 0;
  while (start < config_list.size()) {
    size_t end = config_list.find('\0', start);
    if (end == std::string_view::npos) end = config_list.size();
    std::string_view entry = config_list.substr(start, end - start);
    start = end + 1;
    size_t newline = entry.find('\n');
    // git prints sections and variables in lower case; subsections keep
    // theirs, and an override must name them exactly.
    std::string_view key = entry.substr(0, newline);
    std::string_view value =
        newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1);
    KeyParts parts = SplitKey(key);
    for (const auto& [program_key, neutral] : kProgramKeys) {
      if (key == program_key) Add(out, std::string(key), neutral);
    }
    if (parts.Section == "pager" && !parts.HasSubsection) {
      Add(out, std::string(key), "false");  // pager.<subcommand> = <program>
      continue;
    }
    if (!parts.HasSubsection) continue;
    for (const NamedProgramKey& named : kNamedProgramKeys) {
      if (parts.Section == named.Section && parts.Variable == named.Variable) {
        Add(out, std::string(key), named.Neutral);
      }
    }
    // submodule.<name>.update = "!command" runs the command.
    if (parts.Section == "submodule" && parts.Variable == "update" && value.starts_with("!")) {
      Add(out, std::string(key), "checkout");
    }
  }
  return out;
}

std::shared_ptr<Command> GitCommand(const base::Context& ctx, const std::string& dir,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> env = secrets::ProcessEnv();
  std::erase_if(env,
                [](const std::string& entry) { return entry.starts_with("GIT_EXTERNAL_DIFF="); });
  // The configuration as git itself reads it, included files followed;
  // listing it runs nothing.
  std::string listed;
  {
    auto list = CommandContext(ctx, "git", SafeGitArgs({"config", "--list", "-z", "--includes"}));
    list->SetDir(dir);
    list->SetEnv(env);
    class Collect : public Writer {
     public:
      explicit Collect(std::string* out) : out_(out) {}
      void Write(std::string_view data) override { out_->append(data); }

     private:
      std::string* out_;
    };
    list->SetStdout(std::make_shared<Collect>(&listed));
    // A failed listing (no repository, an unreadable file) leaves the
    // settings that always apply; the call itself then reports the fault.
    (void)list->Run();
  }
  // Settings given in the environment rank with "-c", above every file,
  // and take keys that "-c" cannot spell (a subsection with "=").
  size_t count = 0;
  for (auto it = env.begin(); it != env.end();) {
    if (it->starts_with("GIT_CONFIG_COUNT=")) {
      std::string_view number = std::string_view(*it).substr(17);
      std::from_chars(number.data(), number.data() + number.size(), count);
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, value] : ProgramOverrides(listed)) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(count) + "=" + key);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(count) + "=" + value);
    ++count;
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(count));
  // core.gitProxy keeps the first value git reads, the repository's before
  // any override; the variable (the user's own, or an empty one that means
  // no proxy) is read before every file.
  if (std::none_of(env.begin(), env.end(), [](const std::string& entry) {
        return entry.starts_with("GIT_PROXY_COMMAND=");
      })) {
    env.push_back("GIT_PROXY_COMMAND=");
  }
  std::vector<std::string> call = args;
  for (const RemoteProgram& remote : kRemotePrograms) {
    bool named = false;
    for (size_t at = 0; (at = listed.find("remote.", at)) != std::string::npos; ++at) {
      if (at != 0 && listed[at - 1] != '\0') continue;
      std::string_view key = std::string_view(listed).substr(at);
      key = key.substr(0, key.find_first_of(std::string_view("\n\0", 2)));
      KeyParts parts = SplitKey(key);
      named = named || (parts.HasSubsection && parts.Variable == remote.Variable);
    }
    if (named && !call.empty() &&
        std::find(remote.Subcommands.begin(), remote.Subcommands.end(), call[0]) !=
            remote.Subcommands.end()) {
      call.insert(call.begin() + 1, std::string(remote.Option));
    }
  }
  auto cmd = CommandContext(ctx, "git", SafeGitArgs(call));
  cmd->SetDir(dir);
  cmd->SetEnv(std::move(env));
  return cmd;
}

}  // namespace quillmar::proc
