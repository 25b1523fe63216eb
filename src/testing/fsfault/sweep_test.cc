// Which crash trees a power-cut sweep checks: the sample of `make test`
// must still check every tree somewhere along the sweep.
#include "testing/fsfault/sweep.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillmar::testing::fsfault {
namespace {

// Power cuts: every cut point checks the tree that keeps the least, and
// three cut points in a row check every other tree between them.
TEST(TreesToCheckTest, ThreeCutPointsInARowCheckEveryTree) {
  for (size_t trees : {1, 2, 3, 4, 7, 12}) {
    SCOPED_TRACE(trees);
    for (size_t first_cut : {1, 5}) {
      std::set<size_t> checked;
      for (size_t cut = first_cut; cut < first_cut + 3; ++cut) {
        std::vector<size_t> some = TreesToCheck(trees, cut, /*every=*/false);
        ASSERT_FALSE(some.empty());
        EXPECT_EQ(some.front(), 0u);
        EXPECT_LE(some.size(), trees <= 3 ? trees : 1 + (trees + 2) / 3);
        for (size_t index : some) {
          ASSERT_LT(index, trees);
          checked.insert(index);
        }
      }
      EXPECT_EQ(checked.size(), trees);
    }
    EXPECT_EQ(TreesToCheck(trees, 1, /*every=*/true).size(), trees);
  }
}

}  // namespace
}  // namespace quillmar::testing::fsfault
