#include "agentpreset/preset.h"

#include "base/one_of.h"
#include "base/text.h"

namespace quillmar::agentpreset {

base::Result<std::string> Normalize(std::string_view word) {
  std::string folded = base::ToLower(base::TrimSpace(word));
  // "light" and the economy words are older names of the standard floor.
  if (base::OneOf(folded, {"", "standard", "balanced", "normal", "light", "lite", "low", "eco",
                           "economy", "save", "saving", "minimal", "full"})) {
    return std::string(kStandard);
  }
  if (base::OneOf(folded, {"delivery", "deliver", "quality"})) return std::string(kDelivery);
  return base::Fail(base::Errorf(
      "unknown role setting {} (accepted: standard, delivery; legacy light folds to standard)",
      base::Quote(word)));
}

}  // namespace quillmar::agentpreset
