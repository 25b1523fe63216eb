// The built-in search engine of "grep": a walk of the directory tree that
// honours the walk ignorer, searching each text file line by line in its own
// encoding, and the shared formatting of every engine's result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/workspace.h"

namespace re2 {
class RE2;
}

namespace quillmar::tool::builtin {

// Matching lines shown at most; the 200th ends the search.
inline constexpr size_t kGrepMaxMatches = 200;
// The longest line searched; a longer one ends the search of its file.
inline constexpr size_t kGrepMaxLine = 1 << 20;

struct GrepMatches {
  std::vector<std::string> Lines;  // "path:line:text"
  bool Truncated = false;
  // One note per file whose search ended early at a line over the limit.
  std::vector<std::string> Overlong;
};

// Searches path (a file or a directory tree) for lines matching re. Stops
// when ctx ends, between files and inside a file alike. Never fails: an
// entry that cannot be read is passed over. Files that rules refuse, binary
// files and anything but regular files (FIFOs, devices, sockets) are never
// read.
GrepMatches RunNativeGrep(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
                          const ReadRules& rules);

// Searches the named files, in order, as RunNativeGrep searches each file
// of a tree (the same rules, the same check of the opened file), up to
// kGrepMaxMatches lines in all.
GrepMatches SearchFiles(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
                        const std::vector<std::string>& files, const ReadRules& rules);

// Searches served text as one file shown under display. A line over the
// limit ends the search with the error "line too long"; text with a NUL byte
// counts as binary and has no matches.
[[nodiscard]] base::Result<GrepMatches> GrepText(const base::Context& ctx, const re2::RE2& re,
                                                 std::string_view text, std::string_view display);

// The text the model sees: the lines, then the notes on lines over the
// limit, then the truncation or time-out note; "(no matches)" without lines.
std::string FormatGrep(const GrepMatches& matches, bool timed_out, base::Duration limit);

}  // namespace quillmar::tool::builtin
