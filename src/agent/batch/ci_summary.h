// Condensing build and test logs to the lines a model needs: the exit code,
// the failing lines and a few lines of head and tail.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quillmar::agent::batch {

// Whether the tool runs shell commands ("bash", "shell", or a name containing
// "bash"). Only their output is ever summarised as a log: a file that merely
// mentions a build failure must reach the model as it is, or the model acts on
// a summary it takes for the file.
bool IsShellLikeTool(std::string_view tool_name);

// A team-city service line, "TeamCity", "BUILD FAILED", or at least three
// "FAIL" in more than 8192 bytes.
bool LooksLikeCiLog(std::string_view text);

// The text unchanged when it is no CI log; otherwise its summary.
std::string SummarizeCiOutput(std::string_view text);

// The first head_lines and last tail_lines lines; the whole text and an empty
// tail when it has no more than head_lines + tail_lines lines.
std::pair<std::string, std::string> CiHeadTail(std::string_view text, int head_lines,
                                               int tail_lines);

}  // namespace quillmar::agent::batch
