// How the cost records read from JSON: unknown keys are ignored, null and
// absent keys leave the zero value (a null record reads as an empty one), and
// a value of the wrong type fails naming its key path, as in
// `field "quote": field "original": field "amount": want string, got number`.
#pragma once

#include "base/json_object_reader.h"

namespace quillmar::billing {

inline constexpr base::JsonReadRules kJsonReadRules{
    .Mismatch = base::JsonMismatchText::kFieldPath,
    .NullRecordIsEmpty = true,
};

}  // namespace quillmar::billing
