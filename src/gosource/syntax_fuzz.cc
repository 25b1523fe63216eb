// libFuzzer target: the full syntax check of Go source on arbitrary bytes.
// Beyond not crashing (deep nesting included: it must be refused, not
// followed down the stack), a fault names a place inside the text, every
// file the check accepts is one the declaration reader accepts, and
// deleting the lines of a declaration of an accepted file, where
// delete_symbol would, leaves a file the check still accepts, so the code
// tools never turn a sound file into one they refuse.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gosource/deletion.h"
#include "gosource/syntax.h"
#include "gosource/top_level.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The line of a "line:column: message" fault.
int FaultLine(std::string_view message) {
  int line = 0;
  auto [end, ec] = std::from_chars(message.data(), message.data() + message.size(), line);
  Require(ec == std::errc() && end != message.data() + message.size() && *end == ':');
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto checked = quillmar::gosource::CheckSyntax(text);
  if (!checked) {
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    const int line = FaultLine(checked.error().Message());
    Require(line >= 1 && line <= lines);
    return 0;
  }
  auto decls = quillmar::gosource::ParseTopLevel(text);
  Require(decls.has_value());
  for (size_t i = 0; i < decls->size(); ++i) {
    // delete_symbol refuses one name of several in a specification before
    // asking for its lines.
    if ((*decls)[i].SpecNames.size() > 1) continue;
    auto cut = quillmar::gosource::DeletionLines(text, *decls, i);
    if (!cut) continue;
    std::string rest(text.substr(0, cut->Begin));
    rest += text.substr(cut->End);
    Require(quillmar::gosource::CheckSyntax(rest).has_value());
  }
  return 0;
}
