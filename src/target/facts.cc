#include "target/facts.h"

#include <algorithm>

#include "base/text.h"

namespace quillmar::target {

bool TargetFacts::FreshAt(base::WallTime now, base::Duration max_age) const {
  if (max_age <= base::Duration::zero() || DetectedAt == base::kZeroTime) return false;
  if (now < DetectedAt) return false;
  // Both instants may lie centuries apart (a detection time read from a file
  // can be any year from 1678 on): a difference beyond what the count holds
  // is certainly older than max_age.
  base::Duration::rep age = 0;
  if (__builtin_sub_overflow(base::Duration(now.time_since_epoch()).count(),
                             base::Duration(DetectedAt.time_since_epoch()).count(), &age)) {
    return false;
  }
  return age <= max_age.count();
}

std::string CanonicalSystemId(std::string_view id) {
  std::string out = base::ToLower(base::TrimSpace(id));
  std::replace(out.begin(), out.end(), '_', '-');
  if (out == "lede") return "openwrt";
  if (out == "mosscrest-asuswrt" || out == "pellom") return "asuswrt";
  return out;
}

}  // namespace quillmar::target
