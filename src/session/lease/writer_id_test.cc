// The process writer id: its host part keeps only safe characters.
#include "session/lease/writer_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace quillmar::session::lease {
namespace {

TEST(WriterIdTest, HostNamesAreReducedToSafeCharacters) {
  struct Case {
    const char* Host;
    const char* Want;
  };
  const Case cases[] = {
      {"build-01.example_net", "build-01.example_net-42-00ff"},
      {"  my host  ", "my-host-42-00ff"},
      {"caf\u00e9", "caf--42-00ff"},
      {"\u65e5\u672c", "---42-00ff"},
      {"", "unknown-host-42-00ff"},
      {" \t ", "unknown-host-42-00ff"},
      {"a/b:c", "a-b-c-42-00ff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::FormatWriterId(c.Host, 42, "00ff"), c.Want) << c.Host;
  }
}

TEST(WriterIdTest, TheProcessIdIsMadeOnceAndNamesThisProcess) {
  const std::string& id = ProcessWriterId();
  EXPECT_EQ(&id, &ProcessWriterId());
  const std::string pid_part = "-" + std::to_string(::getpid()) + "-";
  ASSERT_NE(id.find(pid_part), std::string::npos) << id;
  EXPECT_EQ(id.size() - id.rfind('-') - 1, 16u) << id;
  EXPECT_NE(NewSessionWriterId(), id);
}

}  // namespace
}  // namespace quillmar::session::lease
