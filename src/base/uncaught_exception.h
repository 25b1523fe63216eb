// Turns the exception being handled into an Error, for code that runs
// functions on threads of its own (tasks, groups) where an escaping exception
// would end the program.
#pragma once

#include "base/error.h"

namespace quillmar::base::detail {

// Call only inside a catch block: "uncaught exception: <what()>".
Error ErrorFromCurrentException();

}  // namespace quillmar::base::detail
