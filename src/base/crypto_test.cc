#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace quillmar::base {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  struct Case {
    const char* Hex;
    std::string Want;
  };
  const Case ok[] = {
      {"", ""}, {"0001abff", std::string("\x00\x01\xab\xff", 4)}, {"ABff", "\xab\xff"}};
  for (const Case& c : ok) {
    Result<std::string> decoded = HexDecode(c.Hex);
    ASSERT_TRUE(decoded.has_value()) << c.Hex;
    EXPECT_EQ(*decoded, c.Want) << c.Hex;
  }
  struct Bad {
    const char* Hex;
    const char* Error;
  };
  const Bad bad[] = {
      {"abc", "hex: odd length 3"},
      {"zz", "hex: invalid byte 0x7a at offset 0"},
      {"0g", "hex: invalid byte 0x67 at offset 1"},
      {"00 1", "hex: invalid byte 0x20 at offset 2"},
  };
  for (const Bad& c : bad) {
    Result<std::string> decoded = HexDecode(c.Hex);
    ASSERT_FALSE(decoded.has_value()) << c.Hex;
    EXPECT_EQ(decoded.error().Message(), c.Error);
  }
}

struct DigestCase {
  const char* Name;
  std::string Input;
  const char* Sha256;
};

const DigestCase kSha256Vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, KnownVectorsOneShotAndIncremental) {
  for (const DigestCase& c : kSha256Vectors) {
    EXPECT_EQ(Sha256Hex(c.Input), c.Sha256) << c.Name;
    Sha256Hasher hasher;
    // Uneven pieces cross the 64-byte block boundaries.
    for (size_t i = 0; i < c.Input.size(); i += 37)
      hasher.Update(std::string_view(c.Input).substr(i, 37));
    // Peeking neither ends nor disturbs the stream.
    EXPECT_EQ(HexEncode(hasher.Peek()), c.Sha256) << c.Name;
    EXPECT_EQ(HexEncode(hasher.Finish()), c.Sha256) << c.Name;
    // Finish starts over.
    EXPECT_EQ(HexEncode(hasher.Finish()), kSha256Vectors[0].Sha256) << c.Name;
  }
}

TEST(Sha256Test, FilesAreHashedInChunks) {
  testing::TempDir dir;
  for (const DigestCase& c : kSha256Vectors) {
    const std::string path =
        dir.WriteFile(std::string("f-") + std::to_string(c.Input.size()), c.Input);
    Result<std::string> digest = Sha256FileHex(path);
    ASSERT_TRUE(digest.has_value()) << c.Name << ": " << digest.error().Message();
    EXPECT_EQ(*digest, c.Sha256) << c.Name;
  }
  Result<std::string> missing = Sha256FileHex(dir.Join("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), kErrNotExist)) << missing.error().Message();
  Result<std::string> directory = Sha256FileHex(dir.Path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().Message().starts_with("read ")) << directory.error().Message();
}

TEST(HmacSha256Test, KnownVectors) {
  struct Case {
    const char* Name;
    std::string Key;
    std::string Message;
    const char* Want;
  };
  const Case cases[] = {
      {"short key", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"text key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty key and message", "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexEncode(HmacSha256(c.Key, c.Message)), c.Want) << c.Name;
}

TEST(RandomTest, HexIdsHaveTheAskedLengthAndDiffer) {
  const std::string a = RandomHex(16);
  const std::string b = RandomHex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(RandomBytes(0), "");
  EXPECT_EQ(RandomBytes(100).size(), 100u);
}

TEST(ConstantTimeEqualTest, ComparesWholeTexts) {
  struct Case {
    std::string A;
    std::string B;
    bool Want;
  };
  const Case cases[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "tokeN", false},
      {"token", "token!", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConstantTimeEqual(c.A, c.B), c.Want) << c.A << " vs " << c.B;
}

}  // namespace
}  // namespace quillmar::base
