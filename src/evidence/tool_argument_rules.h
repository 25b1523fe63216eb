// How the records that models write as tool arguments (completion and review
// reports) and the outcome seed read from JSON: keys match without regard to
// letter case (an exact match wins), unknown keys are ignored, null reads as
// the zero value, and a value of the wrong type fails as
// "field line: want an integer, got string".
#pragma once

#include "base/json_object_reader.h"

namespace quillmar::evidence::detail {

inline constexpr base::JsonReadRules kToolArgumentRules{
    .Mismatch = base::JsonMismatchText::kFieldPlain,
    .NullRecordIsEmpty = true,
    .NullStringIsEmpty = true,
    .CaseBlindKeys = true,
};

}  // namespace quillmar::evidence::detail
