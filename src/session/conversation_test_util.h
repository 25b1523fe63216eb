// Small transcripts for the session store's tests, and their digests as the
// store computes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "session/content_digest.h"

namespace quillmar::session::testutil {

// A system prompt (none when system is empty), then turns of "question i"
// and "answer i".
inline std::vector<Message> Conversation(int turns, std::string_view system = "prompt") {
  std::vector<Message> list;
  if (!system.empty()) list.push_back(Message{.Role = "system", .Content = std::string(system)});
  for (int i = 0; i < turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

// The content digest of list; a failure fails the test and gives zeros.
inline base::Sha256Digest Digest(const std::vector<Message>& list) {
  base::Result<DigestAndSize> digest = DigestAndSizeSessionMessages(list);
  EXPECT_TRUE(digest.has_value());
  return digest ? digest->Digest : base::Sha256Digest{};
}

// The same digest in its text form; a failure fails the test and gives "".
inline std::string DigestHex(const std::vector<Message>& list) {
  base::Result<std::string> digest = ContentDigestForMessages(list);
  EXPECT_TRUE(digest.has_value());
  return digest ? *digest : "";
}

}  // namespace quillmar::session::testutil
