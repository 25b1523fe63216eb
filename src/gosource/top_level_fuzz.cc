// libFuzzer target: the Go declaration reader on arbitrary bytes. Beyond not
// crashing, every declaration it accepts must lie inside the text, in source
// order, with its doc comment before it and its lines counted right; and
// deleting the lines of any one declaration, when allowed, must leave a file
// the reader still accepts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gosource/deletion.h"
#include "gosource/top_level.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

int LineAt(std::string_view text, size_t pos) {
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decls = quillmar::gosource::ParseTopLevel(text);
  if (!decls) return 0;
  size_t last_start = 0;
  for (const auto& d : *decls) {
    Require(d.Start <= d.NamePos && d.NamePos < d.End && d.End <= size);
    Require(text.substr(d.NamePos, d.Name.size()) == d.Name);
    Require(d.Start >= last_start);
    Require(!d.Doc || *d.Doc < d.Start);
    Require(!d.DeclDoc || *d.DeclDoc < d.Start);
    Require(d.Kind == quillmar::gosource::DeclKind::kFunc || d.DeclPos < d.Start);
    Require(d.NameLine == LineAt(text, d.NamePos) && d.StartLine == LineAt(text, d.Start));
    last_start = d.Start;
  }
  for (size_t i = 0; i < decls->size(); ++i) {
    auto cut = quillmar::gosource::DeletionLines(text, *decls, i);
    if (!cut) continue;
    Require(cut->Begin < cut->End && cut->End <= size);
    std::string rest(text.substr(0, cut->Begin));
    rest += text.substr(cut->End);
    Require(quillmar::gosource::ParseTopLevel(rest).has_value());
  }
  return 0;
}
