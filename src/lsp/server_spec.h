// The table of known language servers: for each server name, the program to
// start, its arguments and environment, the language id sent with opened
// documents, the file extensions it serves and what to tell the user when
// the program is missing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillmar::lsp {

struct ServerSpec {
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;  // added to the inherited environment
  std::string LanguageId;
  std::vector<std::string> Extensions;  // with their leading dot
  std::vector<std::string> Fallbacks;   // tried in order when Command is not found
  std::string InstallHint;
};

// A new copy of the built-in table (15 servers).
std::map<std::string, ServerSpec> DefaultSpecs();

}  // namespace quillmar::lsp
