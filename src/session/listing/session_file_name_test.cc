// Names of new session transcripts.
#include "session/listing/session_file_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillmar::session::listing {
namespace {

TEST(SessionFileNameTest, NewPathsCarryTheUtcTimeAndTheLabel) {
  const base::WallTime at =
      base::WallTime(std::chrono::seconds(1'767'323'045)) +  // 2026-01-02 03:04:05Z
      std::chrono::milliseconds(120);
  base::FakeClock clock(at);
  struct Case {
    const char* Label;
    const char* Name;
  } cases[] = {
      {"chat", "chat"},
      {"", "session"},
      {"a/b:c", "a-b-c"},
      {R"(\<>"|?*)", "-------"},
      {" spaced. label ", " spaced. label "},
      {"会话", "会话"},
      {"line\nbreak\x1b[31m\x7f", "line-break-[31m-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewSessionPath("/s", c.Label, clock),
              "/s/20260102-030405.120000000-" + std::string(c.Name) + ".jsonl")
        << c.Label;
  }
  const std::string with_nul = NewSessionPath("/s", std::string_view("a\0b", 3), clock);
  EXPECT_EQ(with_nul, "/s/20260102-030405.120000000-a-b.jsonl")
      << "a NUL would cut the name short where the system reads it";
  EXPECT_EQ(std::string_view("20260102-030405.120000000").size(), 25u);
}

}  // namespace
}  // namespace quillmar::session::listing
