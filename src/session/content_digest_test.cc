// The storage form, the content digest and the prefix rules that decide
// whether a snapshot only appends to what a file holds.
#include "session/content_digest.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "session/storage_form.h"

namespace quillmar::session {
namespace {

Message Msg(std::string role, std::string content, int64_t created_at = 0) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.CreatedAt = created_at;
  return m;
}

base::Sha256Digest DigestOf(const std::vector<Message>& messages) {
  base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(messages);
  EXPECT_TRUE(sum.has_value());
  return sum ? sum->Digest : base::Sha256Digest{};
}

TEST(ContentDigestTest, IsTheHashOfStorageLinesWithoutCreationTimes) {
  EXPECT_EQ(*ContentDigestForMessages({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<Message> list = {Msg("system", "be brief", 5), Msg("user", "a<b & c>", 9)};
  const std::string expected_text =
      "{\"role\":\"system\",\"content\":\"be brief\"}\n"
      "{\"role\":\"user\",\"content\":\"a\\u003cb \\u0026 c\\u003e\"}\n";
  EXPECT_EQ(*ContentDigestForMessages(list), base::Sha256Hex(expected_text));
  base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(list);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->Size, static_cast<int64_t>(expected_text.size()));

  TranscriptHasher hasher;
  for (const Message& m : list) hasher.Add(m);
  base::Sha256Digest incremental{};
  ASSERT_TRUE(hasher.Sum(incremental));
  EXPECT_EQ(base::HexEncode(incremental), base::Sha256Hex(expected_text));
  hasher.Rehash(std::vector<Message>{list[1]});
  ASSERT_TRUE(hasher.Sum(incremental));
  EXPECT_EQ(incremental, DigestOf({list[1]}));
}

TEST(ContentDigestTest, AMessageThatCannotBeEncodedSpoilsEveryAnswer) {
  Message bad = Msg("user", "x");
  bad.ProtocolRecovery = "{not json";
  const std::vector<Message> list = {Msg("user", "a"), bad};
  EXPECT_FALSE(ContentDigestForMessages(list).has_value());
  EXPECT_FALSE(MessagesEqualForStorage(bad, bad));
  EXPECT_EQ(MessagesPrefixDigestDepth(list, DigestOf({})), -1);
  TranscriptHasher hasher;
  hasher.Add(bad);
  hasher.Add(Msg("user", "a"));
  base::Sha256Digest ignored{};
  EXPECT_FALSE(hasher.Sum(ignored));
  hasher.Rehash(std::vector<Message>{Msg("user", "a")});
  EXPECT_TRUE(hasher.Sum(ignored));
}

// The digest of a list continued from the running digest of its first k
// messages, by the whole-list digest's own rules, for every k; a prefix that
// cannot describe the list (longer than it) is not used.
TEST(ContentDigestTest, ContinuingFromAPrefixGivesTheWholeListsDigest) {
  const std::vector<Message> list = {Msg("system", "s", 1), Msg("user", "a<b", 2),
                                     Msg("assistant", "\u00e9 \n", 3), Msg("user", "c", 4)};
  const base::Result<DigestAndSize> whole = DigestAndSizeSessionMessages(list);
  ASSERT_TRUE(whole.has_value());
  for (size_t k = 0; k <= list.size(); ++k) {
    DigestPrefix prefix;
    ASSERT_TRUE(
        DigestAndSizeFromPrefix({}, std::span<const Message>(list).first(k), &prefix).has_value());
    EXPECT_EQ(prefix.Count, static_cast<int64_t>(k));
    DigestPrefix extended;
    base::Result<DigestAndSize> sum = DigestAndSizeFromPrefix(prefix, list, &extended);
    ASSERT_TRUE(sum.has_value()) << k;
    EXPECT_EQ(sum->Digest, whole->Digest) << k;
    EXPECT_EQ(sum->Size, whole->Size) << k;
    EXPECT_EQ(extended.Count, static_cast<int64_t>(list.size())) << k;
    // The prefix is left as it was: it can be continued again.
    EXPECT_EQ(DigestAndSizeFromPrefix(prefix, list)->Digest, whole->Digest) << k;
  }

  DigestPrefix too_long;
  ASSERT_TRUE(DigestAndSizeFromPrefix({}, list, &too_long).has_value());
  const std::vector<Message> shorter(list.begin(), list.begin() + 2);
  EXPECT_EQ(DigestAndSizeFromPrefix(too_long, shorter)->Digest, DigestOf(shorter));

  // The hasher loading feeds gives the same prefix, whichever way each
  // message reached it, and starts over with Reset.
  TranscriptHasher hasher;
  hasher.Add(list[0]);
  base::Result<std::string> form = StorageForm(list[1]);
  ASSERT_TRUE(form.has_value());
  hasher.AddStorageForm(*form);
  DigestPrefix fed;
  ASSERT_TRUE(hasher.Prefix(fed));
  EXPECT_EQ(fed.Count, 2);
  EXPECT_EQ(DigestAndSizeFromPrefix(fed, list)->Digest, whole->Digest);
  EXPECT_EQ(DigestAndSizeFromPrefix(fed, list)->Size, whole->Size);
  hasher.Reset();
  ASSERT_TRUE(hasher.Prefix(fed));
  EXPECT_EQ(fed.Count, 0);
  EXPECT_EQ(DigestAndSizeFromPrefix(fed, list)->Digest, whole->Digest);

  // A message that cannot be encoded fails the continued digest as well.
  Message bad = Msg("user", "x");
  bad.ProtocolRecovery = "{not json";
  std::vector<Message> spoiled = list;
  spoiled.push_back(bad);
  DigestPrefix prefix;
  ASSERT_TRUE(DigestAndSizeFromPrefix({}, list, &prefix).has_value());
  EXPECT_FALSE(DigestAndSizeFromPrefix(prefix, spoiled).has_value());
  hasher.Add(bad);
  EXPECT_FALSE(hasher.Prefix(fed));
}

TEST(ContentDigestTest, PrefixDepthFindsTheShortestMatchingPrefix) {
  const std::vector<Message> list = {Msg("system", "s"), Msg("user", "u"), Msg("assistant", "a")};
  EXPECT_EQ(MessagesPrefixDigestDepth(list, DigestOf({list[0], list[1]})), 2);
  EXPECT_EQ(MessagesPrefixDigestDepth(list, DigestOf(list)), 3);
  // The empty prefix is never tested.
  EXPECT_EQ(MessagesPrefixDigestDepth(list, DigestOf({})), -1);
  EXPECT_EQ(MessagesPrefixDigestDepth(list, DigestOf({Msg("user", "other")})), -1);
}

TEST(ContentDigestTest, AppendCoverage) {
  const Message old_system = Msg("system", "old prompt");
  const Message new_system = Msg("system", "new prompt");
  const Message user = Msg("user", "u");
  const Message answer = Msg("assistant", "a");
  struct Case {
    const char* Name;
    std::vector<Message> Snapshot;
    std::vector<Message> Disk;
    std::vector<Message> Persisted;
    bool Covered;
  };
  const Case cases[] = {
      {"plain append", {old_system, user, answer}, {old_system, user}, {old_system, user}, true},
      {"refreshed system prompt still old on disk",
       {new_system, user, answer},
       {old_system, user},
       {old_system, user},
       true},
      {"disk shorter than the persisted prefix",
       {old_system, user, answer},
       {old_system},
       {old_system, user},
       false},
      {"content rewritten", {old_system, answer}, {old_system, user}, {old_system, user}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendCoversPersistedBaseline(c.Snapshot, c.Disk, DigestOf(c.Persisted)), c.Covered)
        << c.Name;
  }
}

TEST(StorageFormTest, ComparisonsIgnoreCreationTimeAndALeadingSystemPrompt) {
  const Message system_a = Msg("system", "a");
  const Message system_b = Msg("system", "b");
  const Message user = Msg("user", "u", 1);
  const Message user_later = Msg("user", "u", 2);
  EXPECT_TRUE(MessagesEqualForStorage(user, user_later));
  EXPECT_TRUE(
      MessagesEqualForStorageList(std::vector{system_a, user}, std::vector{system_a, user_later}));
  EXPECT_FALSE(
      MessagesEqualForStorageList(std::vector{system_a, user}, std::vector{system_b, user}));
  EXPECT_TRUE(MessagesCompatibleForStorageBaseline(std::vector{system_a, user},
                                                   std::vector{system_b, user}));
  EXPECT_TRUE(MessagesCompatibleForStorageBaseline(std::vector{system_a, user}, std::vector{user}));
  EXPECT_FALSE(MessagesCompatibleForStorageBaseline(std::vector{user}, std::vector{user, user}));
  EXPECT_TRUE(MessagesHavePrefix(std::vector{system_a, user}, {}));
  EXPECT_FALSE(MessagesHavePrefix(std::vector{system_a}, std::vector{system_a, user}));
  EXPECT_TRUE(MessagesHavePrefixWithCompatibleSystem(std::vector{system_b, user, user},
                                                     std::vector{system_a, user}));
}

}  // namespace
}  // namespace quillmar::session
