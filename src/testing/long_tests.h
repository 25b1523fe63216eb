// Sweeps that repeat a whole scenario per fault run a sample that still
// reaches every kind of fault in `make test`, and in full under
// `make test-long` (QUILLMAR_TEST_LONG=1), which CI runs too.
#pragma once

namespace quillmar::testing {

// Whether this run wants the exhaustive form of every sweep.
bool LongTests();

}  // namespace quillmar::testing
