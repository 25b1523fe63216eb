// The inbox's records on their own: previews, name rules, manifest checks,
// the JSON forms, the request hash and the frozen references.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/crypto.h"
#include "sessioninbox/envelope.h"
#include "sessioninbox/frozen_refs.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/manifest.h"
#include "sessioninbox/preview.h"

namespace quillmar::sessioninbox {
namespace {

TEST(PreviewTextTest, FoldsBlanksAndCutsAtTheLimit) {
  struct Case {
    std::string Text;
    int Limit;
    std::string Want;
  } cases[] = {
      {"hello   world", 5, "hello\u2026"},
      {"hello   world", 6, "hello"},
      {"hello   world", 11, "hello world"},
      {"  a\r\n\tb  ", 0, "a b"},
      {"", 0, ""},
      {" \t\n ", 10, ""},
      {"abcde", 5, "abcde"},
      {"ab\xff"
       "cd",
       3, "abc\u2026"},
      {"\u00e9t\u00e9 long", 3, "\u00e9t\u00e9\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewText(c.Text, c.Limit), c.Want) << c.Text << " / " << c.Limit;
  }
}

TEST(NameRulesTest, BlobStemsAndIdempotencyKeys) {
  struct Case {
    std::string Text;
    bool Stem;
    bool Key;
  } cases[] = {
      {std::string(200, 'a'), true, true},
      {std::string(201, 'a'), false, true},
      {"item.replaced", true, true},
      {"a/b", false, true},
      {"a\\b", false, true},
      {".", false, true},
      {"..", false, true},
      {" lead", false, false},
      {"trail ", false, false},
      {"", false, false},
      {std::string("nul\0x", 5), false, false},
      {std::string(1024, 'k'), false, true},
      {std::string(1025, 'k'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidBlobStem(c.Text), c.Stem) << c.Text.substr(0, 20);
    EXPECT_EQ(ValidIdempotencyKey(c.Text), c.Key) << c.Text.substr(0, 20);
  }
}

TEST(NameRulesTest, RandomIdsAreVersionFourUuids) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first = NewRandomId();
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_NE(first, NewRandomId());
  EXPECT_EQ(ProcessRunId(), ProcessRunId());
  EXPECT_TRUE(std::regex_match(ProcessRunId(), uuid));
}

const std::string kHash(64, 'a');

std::string ManifestText(int schema, const std::string& items, const std::string& rest = "") {
  return "{\"schemaVersion\":" + std::to_string(schema) + ",\"revision\":1,\"items\":" + items +
         rest + "}";
}

std::string Item(const std::string& id, const std::string& state = "queued",
                 const std::string& extra = "") {
  return "{\"id\":\"" + id + "\",\"intent\":\"followup\",\"state\":\"" + state + "\"" + extra + "}";
}

TEST(ManifestTest, DecodingChecksEveryRule) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Error;  // empty: decodes
  } cases[] = {
      {"null items", ManifestText(2, "null"), ""},
      {"no maps", ManifestText(2, "[" + Item("a") + "]"), ""},
      {"negative revision", "{\"schemaVersion\":2,\"revision\":-1,\"items\":[]}",
       "invalid manifest version or revision"},
      {"bad id", ManifestText(2, "[" + Item("a/b") + "]"), "invalid inbox item path"},
      {"bad blob name", ManifestText(2, "[" + Item("a", "queued", ",\"blobName\":\"..\"") + "]"),
       "invalid inbox item path"},
      {"duplicate", ManifestText(2, "[" + Item("a") + "," + Item("a") + "]"),
       "duplicate inbox item id"},
      {"duplicate in a newer schema", ManifestText(3, "[" + Item("a") + "," + Item("a") + "]"),
       "duplicate inbox item id"},
      {"negative size", ManifestText(2, "[" + Item("a", "queued", ",\"byteSize\":-1") + "]"),
       "negative inbox item size"},
      {"unknown state", ManifestText(2, "[" + Item("a", "done") + "]"),
       "invalid inbox item intent or state"},
      {"unknown state in a newer schema", ManifestText(3, "[" + Item("a", "done") + "]"), ""},
      {"empty checksum", ManifestText(2, "[" + Item("a", "queued", ",\"checksum\":\"\"") + "]"),
       ""},
      {"upper-case checksum",
       ManifestText(
           2, "[" + Item("a", "queued", ",\"checksum\":\"" + std::string(64, 'A') + "\"") + "]"),
       "invalid inbox item checksum"},
      {"short checksum",
       ManifestText(
           2, "[" + Item("a", "queued", ",\"checksum\":\"" + std::string(63, 'a') + "\"") + "]"),
       "invalid inbox item checksum"},
      {"key without hash", ManifestText(2, "[" + Item("a") + "]", ",\"idempotency\":{\"k\":\"a\"}"),
       "missing idempotency request hash"},
      {"key without hash in schema 1",
       ManifestText(1, "[" + Item("a") + "]", ",\"idempotency\":{\"k\":\"a\"}"), ""},
      {"key to a missing item",
       ManifestText(
           2, "[" + Item("a") + "]",
           ",\"idempotency\":{\"k\":\"b\"},\"idempotencyHashes\":{\"k\":\"" + kHash + "\"}"),
       "idempotency key references missing item"},
      {"bad hash",
       ManifestText(2, "[" + Item("a") + "]",
                    ",\"idempotency\":{\"k\":\"a\"},\"idempotencyHashes\":{\"k\":\"xyz\"}"),
       "invalid idempotency request hash"},
      {"receipt without hash",
       ManifestText(2, "[]",
                    ",\"receipts\":{\"k\":{\"itemId\":\"a\",\"requestHash\":\"\",\"disposition\":"
                    "\"acknowledged\",\"completedAt\":\"2026-01-01T00:00:00Z\"}}"),
       "invalid idempotency receipt"},
      {"not json", "{", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<Manifest> got = DecodeManifest(c.Text);
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_NE(&got->Items, nullptr);
    } else {
      ASSERT_FALSE(got);
      if (c.Error != "*") EXPECT_EQ(got.error().Message(), c.Error);
    }
  }
}

TEST(InboxJsonTest, EnvelopeIsCompactEscapedAndRoundTrips) {
  PromptEnvelope envelope{
      .DisplayText = "a<b>&c",
      .RawText = "raw",
      .SubmitText = "submit",
      .Invocation = StructuredInvocation{.Name = "review", .Args = {{"z", "1"}, {"a", "2"}}},
      .Refs = {RefSnapshot{.Kind = "file", .Path = "x.go", .Content = std::string("\0\xff", 2)}},
      .Extra = {{"b", "2"}, {"a", "1"}},
  };
  base::Result<std::string> text = MarshalEnvelope(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"displayText\":\"a\\u003cb\\u003e\\u0026c\",\"rawText\":\"raw\",\"submitText\":"
            "\"submit\",\"invocation\":{\"name\":\"review\",\"args\":{\"a\":\"2\",\"z\":\"1\"}},"
            "\"refs\":[{\"kind\":\"file\",\"path\":\"x.go\",\"content\":\"AP8=\"}],\"extra\":{"
            "\"a\":\"1\",\"b\":\"2\"}}");
  base::Result<PromptEnvelope> back = ParseEnvelope(*text);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->Refs.size(), 1u);
  EXPECT_EQ(back->Refs[0].Content, std::string("\0\xff", 2));
  ASSERT_TRUE(back->Invocation.has_value());
  EXPECT_EQ(back->Invocation->Args.at("z"), "1");
  EXPECT_EQ(back->DisplayText, "a<b>&c");
}

TEST(InboxJsonTest, ManifestIsIndentedWithAFinalLineFeed) {
  Manifest manifest;
  base::Result<std::string> text = MarshalManifest(manifest);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"schemaVersion\": 2,\n  \"revision\": 0,\n  \"paused\": false,\n  "
            "\"recovered\": false,\n  \"items\": [],\n  \"updatedAt\": "
            "\"0001-01-01T00:00:00Z\"\n}\n");
}

TEST(InboxJsonTest, ViewsForFrontEndsKeepTheirKeys) {
  InboxSnapshot empty{.SchemaVersion = 2, .Revision = 3, .Capacity = {.MaxItems = 64}};
  EXPECT_EQ(MarshalSnapshot(empty).value(),
            "{\"schemaVersion\":2,\"revision\":3,\"paused\":false,\"recovered\":false,"
            "\"items\":null,\"capacity\":{\"items\":0,\"maxItems\":64,\"bytes\":0,"
            "\"maxBytes\":0,\"maxItemBytes\":0}}");
  InboxSnapshot full = empty;
  full.Readonly = true;
  full.RecoveredCount = 2;
  full.SessionPath = "/s.jsonl";
  full.Items.push_back(InboxItemMeta{.Id = "a", .Intent = "steer", .State = "queued"});
  const std::string text = MarshalSnapshot(full).value();
  EXPECT_NE(text.find("\"recoveredCount\":2,\"readonly\":true,\"sessionPath\":\"/s.jsonl\","
                      "\"items\":[{\"id\":\"a\",\"intent\":\"steer\",\"state\":\"queued\","
                      "\"revision\":0,\"createdAt\":\"0001-01-01T00:00:00Z\""),
            std::string::npos)
      << text;

  InboxReceipt receipt{
      .ItemId = "a", .Disposition = "idempotent_hit", .Position = 0, .Idempotent = true};
  EXPECT_EQ(MarshalReceipt(receipt).value(),
            "{\"itemId\":\"a\",\"disposition\":\"idempotent_hit\",\"position\":0,"
            "\"paused\":false,\"capacity\":{\"items\":0,\"maxItems\":0,\"bytes\":0,"
            "\"maxBytes\":0,\"maxItemBytes\":0},\"idempotent\":true}");
}

TEST(RequestHashTest, CoversWhatWasAskedAndNothingElse) {
  PromptEnvelope base_request{.DisplayText = "d", .RawText = "r", .SubmitText = "s"};
  base_request.Invocations = {StructuredInvocation{.Name = "a", .Kind = "skill", .Offset = 1},
                              StructuredInvocation{.Name = "b", .Kind = "cmd", .Offset = 5}};
  auto hash = [](const PromptEnvelope& e) { return IdempotencyRequestHash(e).value(); };
  const std::string want = hash(base_request);

  PromptEnvelope reordered = base_request;
  std::swap(reordered.Invocations[0], reordered.Invocations[1]);
  EXPECT_EQ(hash(reordered), want) << "invocation order by offset";
  PromptEnvelope kinds = base_request;
  kinds.Invocations[0].Kind = "other";
  EXPECT_EQ(hash(kinds), want) << "kinds are not hashed";
  PromptEnvelope frozen = base_request;
  frozen.FrozenRefBlock = "block";
  frozen.IdempotencyKey = "k";
  EXPECT_EQ(hash(frozen), want) << "frozen refs and key are not hashed";
  PromptEnvelope text = base_request;
  text.SubmitText = "other";
  EXPECT_NE(hash(text), want);
  PromptEnvelope source = base_request;
  source.Source = "web";
  EXPECT_NE(hash(source), want);
  EXPECT_TRUE(ValidSha256(want));
}

TEST(EnvelopeTest, CompletingFillsTextsOnlyWithoutInvocations) {
  PromptEnvelope raw_only{.RawText = "  just raw  ", .Source = " web "};
  CompleteEnqueueEnvelope(raw_only);
  EXPECT_EQ(raw_only.SubmitText, "just raw");
  EXPECT_EQ(raw_only.DisplayText, "just raw");
  EXPECT_EQ(raw_only.Source, "web");

  PromptEnvelope invoked{.Invocation = StructuredInvocation{.Name = "x"}};
  CompleteEnqueueEnvelope(invoked);
  EXPECT_EQ(invoked.SubmitText, "");
}

TEST(FrozenRefsTest, MaterializeStopsAtTheFirstStaleReference) {
  const std::string good = "package a";
  RefSnapshot x{
      .Kind = "file", .Path = "x.go", .Content = good, .ContentSha = base::Sha256Hex(good)};
  RefSnapshot legacy{.Kind = "clean_git", .Path = "y.go", .Content = "y"};
  RefSnapshot z{.Kind = "file", .Path = "z.go", .Content = "z"};
  MaterializedRefs stopped = MaterializeRefs({x, legacy, z});
  EXPECT_EQ(stopped.StaleReason, "legacy clean-git reference y.go requires refresh");
  EXPECT_EQ(stopped.Contents, (std::map<std::string, std::string>{{"x.go", good}}));

  RefSnapshot upper = x;
  for (char& c : upper.ContentSha) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(MaterializeRefs({upper}).StaleReason, "checksum mismatch for frozen ref x.go");
  RefSnapshot unchecked{.Kind = "file", .Path = "u.go", .Content = "anything"};
  EXPECT_EQ(MaterializeRefs({unchecked}).StaleReason, "");

  RefSnapshot first{.Kind = "file", .Path = "a", .DisplayPath = "shown", .Content = "1"};
  RefSnapshot second{.Kind = "file", .Path = "b", .DisplayPath = " shown ", .Content = "2"};
  EXPECT_EQ(MaterializeRefs({first, second}).Contents,
            (std::map<std::string, std::string>{{"shown", "2"}}));
}

TEST(FrozenRefsTest, ApplyListsContentsInKeyOrder) {
  EXPECT_EQ(ApplyFrozenRefs("do it\n", {}), "do it\n");
  EXPECT_EQ(ApplyFrozenRefs("do it", {{"b.go", "B"}, {"a.go", "A"}}),
            "do it\n\n<!-- frozen inbox references (enqueue-time snapshot) -->\n"
            "\n### @a.go\n```\nA\n```\n"
            "\n### @b.go\n```\nB\n```\n");
}

}  // namespace
}  // namespace quillmar::sessioninbox
