// Recovery branch file names: which ids peel to a parent, how far a root id
// peels, and how the stem of a new branch is cut without splitting a
// character or letting two long ids share a name.
#include "session/listing/recovery_filename.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/crypto.h"

namespace quillmar::session::listing {
namespace {

TEST(RecoveryFilenameTest, PeelingAcceptsOnlyAWellFormedSuffix) {
  struct Case {
    const char* Name;
    std::string Id;
    std::optional<std::string> Want;
  };
  const Case cases[] = {
      {"lower hex", "chat-recovery-0123456789abcdef", "chat"},
      {"upper hex", "chat-recovery-0123456789ABCDEF", "chat"},
      {"surrounding spaces", "  chat-recovery-0123456789abcdef \t", "chat"},
      {"prefix trimmed", " chat -recovery-0123456789abcdef", "chat"},
      {"15 digits", "chat-recovery-0123456789abcde", std::nullopt},
      {"17 digits", "chat-recovery-0123456789abcdef0", std::nullopt},
      {"non-hex digit", "chat-recovery-0123456789abcdeg", std::nullopt},
      {"nothing in front", "-recovery-0123456789abcdef", std::nullopt},
      {"only spaces in front", "  -recovery-0123456789abcdef", std::nullopt},
      {"only a dot in front", ".-recovery-0123456789abcdef", std::nullopt},
      {"folder in front", "dir/chat-recovery-0123456789abcdef", std::nullopt},
      {"no marker", "chat-0123456789abcdef", std::nullopt},
      {"last marker counts", "a-recovery-x-recovery-0123456789abcdef", "a-recovery-x"},
      {"two suffixes peel one", "chat-recovery-1111111111111111-recovery-2222222222222222",
       "chat-recovery-1111111111111111"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeelRecoveryFilenameSuffix(c.Id), c.Want) << c.Name;
  }
}

TEST(RecoveryFilenameTest, ParentAndRootIdsComeFromTheFileName) {
  struct Case {
    const char* Path;
    std::optional<std::string> Parent;
    std::optional<std::string> Root;
    std::string RootId;  // RecoveryRootId
  };
  const Case cases[] = {
      {"/s/chat.jsonl", std::nullopt, std::nullopt, "chat"},
      {"/s/chat-recovery-0123456789abcdef.jsonl", "chat", "chat", "chat"},
      {"/s/chat-recovery-1111111111111111-recovery-2222222222222222.jsonl",
       "chat-recovery-1111111111111111", "chat", "chat"},
      {"/s/chat-recovery-1111111111111111-recovery-xyz.jsonl", std::nullopt, std::nullopt,
       "chat-recovery-1111111111111111-recovery-xyz"},
      {"/s/ .jsonl", std::nullopt, std::nullopt, "session"},
      {"", std::nullopt, std::nullopt, "session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoveryFilenameParentId(c.Path), c.Parent) << c.Path;
    EXPECT_EQ(LooksLikeRecoveryFilename(c.Path), c.Parent.has_value()) << c.Path;
    EXPECT_EQ(RecoveryFilenameRootId(c.Path), c.Root) << c.Path;
    EXPECT_EQ(RecoveryRootId(c.Path), c.RootId) << c.Path;
  }
}

std::string HashSuffix(std::string_view root) {
  const base::Sha256Digest digest = base::Sha256(root);
  return "-" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 6));
}

TEST(RecoveryFilenameTest, ParentStemsAreShortAndDistinct) {
  const std::string eighty(80, 'a');
  const std::string eighty_one(81, 'b');
  // 79 ASCII bytes, then a 3-byte character that would end at byte 82.
  const std::string split_char = std::string(79, 'c') + "\u65e5" + "tail";
  const std::string dashed = "----" + std::string(80, 'd');
  const std::string with_marker = "  chat_-recovery-0123456789abcdef";
  struct Case {
    const char* Name;
    std::string Root;
    std::string Want;
  };
  const Case cases[] = {
      {"short id unchanged", "chat", "chat"},
      {"blank is session", "  ", "session"},
      {"exactly 80 bytes unchanged", eighty, eighty},
      {"81 bytes cut to 80", eighty_one, std::string(80, 'b') + HashSuffix(eighty_one)},
      {"character never split", split_char, std::string(79, 'c') + HashSuffix(split_char)},
      // Cut first, then trimmed: the four dashes use up four of the 80 bytes.
      {"cut then trimmed", dashed, std::string(76, 'd') + HashSuffix(dashed)},
      {"marker: part before it, trimmed", with_marker,
       "chat" + HashSuffix("chat_-recovery-0123456789abcdef")},
      {"marker at the start", "-recovery-x", "session" + HashSuffix("-recovery-x")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoveryParentStem(c.Root), c.Want) << c.Name;
  }
  EXPECT_NE(RecoveryParentStem(eighty_one + "x"), RecoveryParentStem(eighty_one + "y"));
}

TEST(RecoveryFilenameTest, TruncationKeepsWholeCharacters) {
  struct Case {
    std::string Text;
    long Limit;
    std::string Want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", -1, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"ab\u00e9", 3, "ab"},  // é is two bytes
      {"ab\u00e9", 4, "ab\u00e9"},
      {"\U0001F600x", 3, ""},  // a four-byte character
      {"a\xff\xfe"
       "b",
       3, "a\xff\xfe"},  // invalid bytes count one each
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateUtf8Bytes(c.Text, c.Limit), c.Want) << c.Text << " / " << c.Limit;
  }
}

}  // namespace
}  // namespace quillmar::session::listing
