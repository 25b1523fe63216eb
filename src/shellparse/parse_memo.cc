// The shared parses of ParseBashShared: each thread keeps its few latest,
// since the analysis of one command line parses the same texts many times
// over (the line, each of its segments, the line again to explain a
// decision).

#include <array>
#include <memory>
#include <string>

#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

// Lines longer than this are parsed each time: they are rare, and keeping
// them would hold their text and tree for the thread's life.
constexpr size_t kMaxKeptText = 16 * 1024;
constexpr size_t kKept = 8;

struct KeptParse {
  std::string Text;
  base::Result<std::shared_ptr<const File>> Parse = std::shared_ptr<const File>();
  bool Used = false;
};

base::Result<std::shared_ptr<const File>> ParseOnce(std::string_view command) {
  base::Result<File> file = ParseBash(command);
  if (!file) return base::Fail(file.error());
  return std::make_shared<const File>(std::move(*file));
}

}  // namespace

base::Result<std::shared_ptr<const File>> ParseBashShared(std::string_view command) {
  if (command.size() > kMaxKeptText) return ParseOnce(command);
  thread_local std::array<KeptParse, kKept> kept;
  thread_local size_t next = 0;
  for (const KeptParse& entry : kept) {
    if (entry.Used && entry.Text == command) return entry.Parse;
  }
  KeptParse& slot = kept[next];
  next = (next + 1) % kKept;
  slot.Text.assign(command);
  slot.Parse = ParseOnce(command);
  slot.Used = true;
  return slot.Parse;
}

}  // namespace quillmar::shellparse
