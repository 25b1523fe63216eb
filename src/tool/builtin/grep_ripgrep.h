// The external search engine of "grep": ripgrep started with a fixed
// command line chooses the files, from its first 200 output lines, whose
// matching lines are then read as the native engine reads them; and the
// one-time choice of engine.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "sandbox/sandbox.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/workspace.h"

namespace quillmar::sessiontemp {
class Manager;
}

namespace quillmar::tool::builtin {

struct RipgrepRun {
  bool Answered = false;  // false: the native engine must answer instead
  bool Confined = false;  // the child ran confined by the sandbox
  base::Result<std::string> Answer = std::string();
};

struct RipgrepRequest {
  std::string Rg;
  std::string Pattern;
  ResolvedPath Path;
  base::Duration Limit{};
  sandbox::Spec Sandbox;
  std::shared_ptr<sessiontemp::Manager> SessionTemp;
  // With forbidden read roots ripgrep only answers when confined.
  bool HasForbiddenRoots = false;
  // The rules the files ripgrep names are read under, and the context they
  // are read in: the caller's, without the search's time limit, so that
  // what was found before the limit is still shown.
  ReadRules Rules;
  base::Context Reread;
};

// Runs ripgrep under ctx (which carries the call's deadline); the child is
// killed when ctx ends or at the 200th line.
RipgrepRun RunRipgrep(const base::Context& ctx, const RipgrepRequest& req);

// The ripgrep command line for a pattern and a search path; the sensitive
// files are excluded while protection is on.
std::vector<std::string> RipgrepArgs(std::string_view rg, std::string_view pattern,
                                     std::string_view path, bool protect_sensitive);

// The files ripgrep's output lines (each a file name, a NUL, then the line
// number and text) name, in the order they come, each once.
std::vector<std::string> RipgrepFiles(const std::vector<std::string>& lines);

// The ripgrep executable chosen by the "engine" and "rg_path" settings, or
// "" for the native engine. warn, when given, receives the warning when
// ripgrep was asked for and is missing.
std::string ResolveSearch(std::string_view engine, std::string_view rg_path, std::ostream* warn);

}  // namespace quillmar::tool::builtin
