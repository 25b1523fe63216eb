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

// One row per credential family the redactor knows, in each letter case and
// character mix the family allows: the secret part is gone from both
// passes, and what is left is pinned.
TEST(RedactTest, EveryCredentialFamilyInEachCaseMix) {
  struct Case {
    const char* Name;
    const char* Input;
    const char* Secret;
    const char* Redacted;
    const char* Credentials;  // RedactCredentials
  };
  const Case cases[] = {
      {"url user and password", "clone https://alice:S3cr3t-Pass@git.example/r.git", "S3cr3t-Pass",
       "clone https://[redacted]@git.example/r.git", "clone https://[redacted]@git.example/r.git"},
      {"url upper-case scheme", "HTTPS://alice:S3cr3t-Pass@git.example/r", "S3cr3t-Pass",
       "HTTPS://[redacted]@git.example/r", "HTTPS://[redacted]@git.example/r"},
      {"url user only", "fetch ssh://tok3nUser0123@host/x", "tok3nUser0123",
       "fetch ssh://[redacted]@host/x", "fetch ssh://[redacted]@host/x"},
      {"url custom scheme", "socks5h://bob:Pr0xyPw@127.0.0.1:1080", "Pr0xyPw",
       "socks5h://[redacted]@127.0.0.1:1080", "socks5h://[redacted]@127.0.0.1:1080"},
      {"key api_key lower", "api_key=AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "api_key=AbCd***********9xyz", "api_key=****"},
      {"key API-KEY upper", "API-KEY: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "API-KEY: AbCd***********9xyz", "API-KEY: ****"},
      {"key apiKey camel", "{\"apiKey\":\"AbCdEf0123456789xyz\"}", "AbCdEf0123456789xyz",
       "{\"apiKey\":\"AbCd***********9xyz\"}", "{\"apiKey\":\"****\"}"},
      {"key x-api-key header", "x-api-key: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "x-api-key: AbCd***********9xyz", "x-api-key: ****"},
      {"key access_key", "ACCESS_KEY = 'AbCdEf0123456789xyz'", "AbCdEf0123456789xyz",
       "ACCESS_KEY = 'AbCd***********9xyz'", "ACCESS_KEY = '****'"},
      {"key accessKey", "accessKey: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "accessKey: AbCd***********9xyz", "accessKey: ****"},
      {"key private-key", "private-key=AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "private-key=AbCd***********9xyz", "private-key=****"},
      {"key client_secret", "client_secret: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "client_secret: AbCd***********9xyz", "client_secret: ****"},
      {"key Secret mixed", "Secret=AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "Secret=AbCd***********9xyz", "Secret=****"},
      {"key refresh_token json", "{\"refresh_token\": \"AbCdEf0123456789xyz\"}",
       "AbCdEf0123456789xyz", "{\"refresh_token\": \"AbCd***********9xyz\"}",
       "{\"refresh_token\": \"****\"}"},
      {"key Token", "Token: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "Token: AbCd***********9xyz", "Token: ****"},
      {"key password short", "password=hunter2", "hunter2", "password=[redacted]",
       "password=[redacted]"},
      {"key PASSWORD long", "PASSWORD: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "PASSWORD: AbCd***********9xyz", "PASSWORD: ****"},
      {"key passwd", "passwd=AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "passwd=AbCd***********9xyz", "passwd=****"},
      {"key db_pwd", "DB_PWD=AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "DB_PWD=AbCd***********9xyz", "DB_PWD=****"},
      {"key db-pwd", "db-pwd: AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "db-pwd: AbCd***********9xyz", "db-pwd: ****"},
      {"authorization bearer", "Authorization: Bearer AbCdEf0123456789xyz", "AbCdEf0123456789xyz",
       "Authorization: Bearer [redacted]", "Authorization: Bearer [redacted]"},
      {"authorization basic lower", "authorization: basic dXNlcjpwYXNz", "dXNlcjpwYXNz",
       "authorization: basic [redacted]", "authorization: basic [redacted]"},
      {"authorization proxy", "Proxy-Authorization: Basic dXNlcjpwYXNz", "dXNlcjpwYXNz",
       "Proxy-Authorization: Basic [redacted]", "****: Basic [redacted]"},
      {"authorization token scheme", "AUTHORIZATION=Token AbCdEf0123456789xyz",
       "AbCdEf0123456789xyz", "AUTHORIZATION=Token [redacted]", "AUTHORIZATION=Token [redacted]"},
      {"authorization bot", "authorization: Bot AbCdEf0123", "AbCdEf0123",
       "authorization: Bot [redacted]", "authorization: Bot [redacted]"},
      {"authorization ntlm", "Authorization: NTLM TlRMTVNTUAAB", "TlRMTVNTUAAB",
       "Authorization: NTLM [redacted]", "Authorization: NTLM [redacted]"},
      {"authorization digest", "Authorization: Digest AbCdEf0123", "AbCdEf0123",
       "Authorization: Digest [redacted]", "Authorization: Digest [redacted]"},
      {"authorization negotiate", "Authorization: Negotiate YIIGhgYJKoZI", "YIIGhgYJKoZI",
       "Authorization: Negotiate [redacted]", "Authorization: Negotiate [redacted]"},
      {"authorization apikey", "Authorization: ApiKey AbCdEf0123", "AbCdEf0123",
       "Authorization: ApiKey [redacted]", "Authorization: ApiKey [redacted]"},
      {"authorization no scheme", "x_authorization: AbCdEf0123", "AbCdEf0123",
       "x_authorization: [redacted]", "x_authorization: [redacted]"},
      {"authorization dotted", "http.authorization=AbCdEf0123", "AbCdEf0123",
       "http.authorization=[redacted]", "http.authorization=[redacted]"},
      {"cookie header", "Cookie: sid=S3ss10nId; theme=dark", "S3ss10nId",
       "Cookie: sid=[redacted]; theme=[redacted]", "Cookie: sid=[redacted]; theme=[redacted]"},
      {"cookie lower", "cookie: sid=S3ss10nId", "S3ss10nId", "cookie: sid=[redacted]",
       "cookie: sid=[redacted]"},
      {"set-cookie upper", "SET-COOKIE: sid=S3ss10nId; Path=/; HttpOnly", "S3ss10nId",
       "SET-COOKIE: sid=[redacted]; Path=[redacted]; HttpOnly",
       "SET-COOKIE: sid=[redacted]; Path=[redacted]; HttpOnly"},
      {"cookie equals form", "cookie=sid=S3ss10nId", "S3ss10nId", "cookie=sid=[redacted]",
       "cookie=sid=[redacted]"},
      {"bearer exact case", "sent Bearer AbCdEf0123456789xyz now", "AbCdEf0123456789xyz",
       "sent Bearer AbCd***********9xyz now", "sent Bearer **** now"},
      {"bearer lower case", "sent bearer AbCdEf0123456789xyz now", "AbCdEf0123456789xyz",
       "sent Bearer [redacted] now", "sent Bearer [redacted] now"},
      {"bearer upper case", "sent BEARER AbCdEf0123456789xyz now", "AbCdEf0123456789xyz",
       "sent Bearer [redacted] now", "sent Bearer [redacted] now"},
      {"bearer with dots slashes", "Bearer ab.CD_ef~gh+ij/kl=mn-op", "ab.CD_ef~gh+ij/kl=mn-op",
       "Bearer ab.C***************n-op", "Bearer ****"},
      {"openai sk lower", "key sk-abcdefghijklmnop here", "abcdefghijklmnop",
       "key sk-abc*********mnop here", "key **** here"},
      {"openai sk mixed", "key sk-AbCd_Ef-0123456789 here", "AbCd_Ef-0123456789",
       "key sk-AbC***********6789 here", "key **** here"},
      {"openai sk-proj", "key sk-proj-AbCd_Ef-0123456789 here", "AbCd_Ef-0123456789",
       "key sk-pro****************6789 here", "key **** here"},
      {"openai rk", "key rk-AbCdEf0123456789 here", "AbCdEf0123456789",
       "key rk-AbC*********6789 here", "key **** here"},
      {"openai rk-proj", "key rk-proj-AbCdEf0123456789 here", "AbCdEf0123456789",
       "key rk-pro**************6789 here", "key **** here"},
      {"github ghp", "t ghp_AbCdEfGhIjKlMnOpQrSt0123 x", "AbCdEfGhIjKlMnOpQrSt0123",
       "t ghp_********************0123 x", "t **** x"},
      {"github gho", "t gho_AbCdEfGhIjKlMnOpQrSt0123 x", "AbCdEfGhIjKlMnOpQrSt0123",
       "t gho_********************0123 x", "t **** x"},
      {"github ghu", "t ghu_abcdefghijklmnopqrst_0 x", "abcdefghijklmnopqrst_0",
       "t ghu_******************st_0 x", "t **** x"},
      {"github ghs", "t ghs_ABCDEFGHIJKLMNOPQRST x", "ABCDEFGHIJKLMNOPQRST",
       "t ghs_****************QRST x", "t **** x"},
      {"github ghr", "t ghr_01234567890123456789 x", "01234567890123456789",
       "t ghr_****************6789 x", "t **** x"},
      {"github fine-grained", "t github_pat_11ABCDEFG0abcdefghij_KLMNOP x",
       "11ABCDEFG0abcdefghij_KLMNOP", "t gith******************************MNOP x", "t **** x"},
      {"slack xoxb", "t xoxb-1234567890-AbCdEfGh x", "1234567890-AbCdEfGh",
       "t xoxb****************EfGh x", "t **** x"},
      {"slack xoxa", "t xoxa-2-AbCdEfGhIjKlMnOp x", "2-AbCdEfGhIjKlMnOp",
       "t xoxa***************MnOp x", "t **** x"},
      {"slack xoxp", "t xoxp-AbCdEfGhIjKlMnOp x", "AbCdEfGhIjKlMnOp", "t xoxp*************MnOp x",
       "t **** x"},
      {"slack xoxr", "t xoxr-abcdefghijklmnop x", "abcdefghijklmnop", "t xoxr*************mnop x",
       "t **** x"},
      {"slack xoxs", "t xoxs-0123456789012345 x", "0123456789012345", "t xoxs*************2345 x",
       "t **** x"},
      {"aws AKIA", "id AKIAABCDEFGHIJ012345.", "ABCDEFGHIJ012345", "id AKIA************2345.",
       "id ****"},
      {"aws ASIA", "id ASIA0123456789ABCDEF.", "0123456789ABCDEF", "id ASIA************CDEF.",
       "id ****"},
      {"jwt", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.Sig_Na-ture x", "eyJzdWIiOiIxIn0",
       "jwt eyJh****************************************ture x", "jwt **** x"},
  };
  for (const Case& c : cases) {
    const std::string redacted = Redact(c.Input);
    const std::string credentials = RedactCredentials(c.Input);
    EXPECT_EQ(redacted.find(c.Secret), std::string::npos) << c.Name << ": " << redacted;
    EXPECT_EQ(credentials.find(c.Secret), std::string::npos) << c.Name << ": " << credentials;
    EXPECT_EQ(redacted, c.Redacted) << c.Name;
    EXPECT_EQ(credentials, c.Credentials) << c.Name;
    EXPECT_EQ(Redact(redacted), redacted) << c.Name << " (redacted twice)";
  }
}

// Texts that only resemble a family stay as they are.
TEST(RedactTest, NearMissesStay) {
  const TextCase cases[] = {
      {"AWS id one character short", "id AKIAABCDEFGHIJ01234.", "id AKIAABCDEFGHIJ01234."},
      {"AWS prefix in lower case", "id akiaabcdefghij012345", "id akiaabcdefghij012345"},
      {"unknown Slack type letter", "t xoxz-0123456789012345", "t xoxz-0123456789012345"},
      {"underscore after sk", "key sk_abcdefghijklmnop", "key sk_abcdefghijklmnop"},
      {"GitHub token too short", "t ghp_short0123456789 x", "t ghp_short0123456789 x"},
      {"JWT with two parts", "jwt eyJhbGciOi.eyJzdWIi", "jwt eyJhbGciOi.eyJzdWIi"},
      {"short bearer value", "Bearer abcdefghij", "Bearer abcdefghij"},
      {"key without a sensitive word", "monkey=banana", "monkey=banana"},
      {"PWD without a separator before it", "PWD=/home/u", "PWD=/home/u"},
      {"@ after the first path slash", "see http://host/path@x", "see http://host/path@x"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Redact(c.Input), c.Want) << c.Name;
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
