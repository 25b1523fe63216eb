// The error of a Result as a plain value, for assertions that compare it
// (EXPECT_EQ(ErrorOf(cmd->Run()), ErrWaitDelay)) or test that there is none.
#pragma once

#include "base/result.h"

namespace quillmar::testing {

// The result's error; no error when it succeeded.
template <class T>
base::Error ErrorOf(const base::Result<T>& result) {
  return result ? base::Error() : result.error();
}

}  // namespace quillmar::testing
