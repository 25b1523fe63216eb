#include "ablation/ablation.h"

#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::ablation {

namespace {

std::string ModuleList() {
  std::string out;
  for (Module module : kModules) {
    if (!out.empty()) out += ", ";
    out += module;
  }
  return out;
}

std::string Joined(const std::set<size_t>& off, std::string_view prefix, std::string_view glue) {
  std::string out;
  for (size_t index : off) {
    if (!out.empty()) out += glue;
    out += prefix;
    out += kModules[index];
  }
  return out;
}

// Pieces of text separated by commas and Unicode white space.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t at = 0;
  while (at < text.size()) {
    base::DecodedRune decoded = base::DecodeRune(text.substr(at));
    bool separator = decoded.Rune == U',' || (!decoded.Invalid() && base::IsSpace(decoded.Rune));
    if (separator) {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = at + decoded.Size;
    }
    at += decoded.Size;
  }
  if (at > start) pieces.push_back(text.substr(start, at - start));
  return pieces;
}

}  // namespace

bool Set::Off(Module module) const {
  for (size_t index : off_) {
    if (kModules[index] == module) return true;
  }
  return false;
}

std::string Set::Arm() const { return Empty() ? "full" : Joined(off_, "no-", "+"); }

std::string Set::String() const { return Empty() ? "none" : Joined(off_, "", ","); }

base::Result<Set> Parse(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  std::string lowered = base::ToLower(trimmed);
  Set set;
  if (lowered.empty() || lowered == "none") return set;
  if (lowered == "all") {
    for (size_t i = 0; i < kModules.size(); ++i) set.off_.insert(i);
    return set;
  }
  for (std::string_view piece : Pieces(trimmed)) {
    std::string name = base::ToLower(base::TrimSpace(piece));
    size_t index = 0;
    while (index < kModules.size() && kModules[index] != name) ++index;
    if (index == kModules.size()) {
      return base::Failf("unknown ablation module {} (want {}, or none/all)", base::Quote(piece),
                         ModuleList());
    }
    set.off_.insert(index);
  }
  return set;
}

}  // namespace quillmar::ablation
