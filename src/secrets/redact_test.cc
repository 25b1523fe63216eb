#include "secrets/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/redact_message.h"
#include "transcript/message.h"

namespace quillmar::secrets {
namespace {

struct TextCase {
  const char* Name;
  std::string Input;
  std::string Want;
};

TEST(MaskTest, KeepsHeadAndTailOfLongValues) {
  std::vector<TextCase> cases = {
      {"empty", "", "[redacted]"},
      {"twelve bytes", "abcdefghijkl", "[redacted]"},
      {"thirteen bytes", "abcdefghijklm", "abcd*****jklm"},
      {"trimmed first", "  abcdefghijkl  ", "[redacted]"},
      {"openai prefix keeps six", "sk-abcdefghijklmnop", "sk-abc*********mnop"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(detail::Mask(c.Input), c.Want) << c.Name;
  }
}

TEST(RedactTest, MasksCredentialsInText) {
  std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"nothing sensitive", "build ok: 3 tests", "build ok: 3 tests"},
      {"short sensitive value", "password=hunter2", "password=[redacted]"},
      {"long sensitive value", "api_key: abcdefghijklmnopqrst", "api_key: abcd************qrst"},
      {"quoted json key", R"({"access_token": "abcdefghijklmnop"})",
       R"({"access_token": "abcd********mnop"})"},
      {"max_tokens counts as sensitive", "max_tokens=4096", "max_tokens=[redacted]"},
      {"authorization keeps scheme", "Authorization: Bearer abc.def",
       "Authorization: Bearer [redacted]"},
      {"authorization header long credential",
       "proxy-authorization: Basic dXNlcjpwYXNzd29yZA==", "proxy-authorization: Basic [redacted]"},
      {"already masked stays", "token=****", "token=****"},
      {"already redacted stays", "secret: [redacted]", "secret: [redacted]"},
      {"url user information", "clone https://user:pw@example.com/repo.git failed",
       "clone https://[redacted]@example.com/repo.git failed"},
      {"cookie values", "Cookie: sid=abc; theme=dark; HttpOnly",
       "Cookie: sid=[redacted]; theme=[redacted]; HttpOnly"},
      {"bearer exact case masks", "sent Bearer abcdefghijklmnopqrstu",
       "sent Bearer abcd*************rstu"},
      {"bearer other case redacts", "sent bearer abcdefghijklmnopqrstu", "sent Bearer [redacted]"},
      {"openai key", "key sk-proj-abcdefghijklmnop here",
       "key sk-pro" + std::string(14, '*') + "mnop here"},
      {"github token", "ghp_abcdefghijklmnopqrstuvwxyz", "ghp_**********************wxyz"},
      {"slack token", "xoxb-1234567890-abcdef", "xoxb**************cdef"},
      {"aws key id", "id AKIAABCDEFGHIJKLMNOP.", "id AKIA************MNOP."},
      {"jwt", "jwt eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl", "jwt eyJh" + std::string(24, '*') + "dXJl"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Redact(c.Input), c.Want) << c.Name;
    EXPECT_EQ(Redact(Redact(c.Input)), c.Want) << c.Name << " (redacted twice)";
  }
}

TEST(RedactCredentialsTest, LeavesNothingThatLooksLikeACredential) {
  std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"masked value becomes stars", "api_key: abcdefghijklmnopqrst", "api_key: ****"},
      {"credential assignment keeps keyword", "tokens abcdefghijklm", "token ****"},
      {"mixed case identifier", "id AbcdefghijklmnopQ", "id ****"},
      {"identifier with digit", "ref abcdefghijklmnop1", "ref ****"},
      {"lower case identifier stays", "module abcdefghijklmnopqrst", "module abcdefghijklmnopqrst"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(RedactCredentials(c.Input), c.Want) << c.Name;
  }
}

TEST(RedactErrorTest, EmptyForNoErrorAndRedactedMessageOtherwise) {
  EXPECT_EQ(RedactError(base::Error()), "");
  EXPECT_EQ(RedactError(base::New("connect failed: password=hunter2")),
            "connect failed: password=[redacted]");
}

TEST(RedactMessageTest, RedactsFreeTextFieldsInACopy) {
  const std::string secret = "password=hunter2";
  transcript::Message message;
  message.Role = "assistant";
  message.Content = message.ReasoningContent = message.Original = secret;
  message.RawContent = message.ProviderContent = secret;
  transcript::ToolCall call;
  call.Id = "call-1";
  call.Arguments = call.Diff = secret;
  message.ToolCalls.push_back(call);
  transcript::MemoryCitation citation;
  citation.Id = "m1";
  citation.Note = secret;
  message.MemoryCitations.push_back(citation);
  std::vector<transcript::Message> input = {message};
  std::vector<transcript::Message> got = RedactMessages(input);
  ASSERT_EQ(got.size(), 1u);
  const std::string want = "password=[redacted]";
  EXPECT_EQ(got[0].Content, want);
  EXPECT_EQ(got[0].ReasoningContent, want);
  EXPECT_EQ(got[0].Original, want);
  EXPECT_EQ(got[0].ToolCalls[0].Arguments, want);
  EXPECT_EQ(got[0].ToolCalls[0].Diff, want);
  EXPECT_EQ(got[0].MemoryCitations[0].Note, want);
  EXPECT_EQ(got[0].RawContent, secret) << "raw content is copied unchanged";
  EXPECT_EQ(got[0].ProviderContent, secret);
  EXPECT_EQ(got[0].ToolCalls[0].Id, "call-1");
  EXPECT_EQ(input[0].ToolCalls[0].Arguments, secret) << "the caller's list is not changed";
  EXPECT_TRUE(RedactMessages(std::vector<transcript::Message>{}).empty());
}

}  // namespace
}  // namespace quillmar::secrets
