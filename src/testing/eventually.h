// Waiting in tests for a state another thread or process brings about (a
// peer blocked on a channel, a file written), instead of sleeping for a guess
// of how long that takes.
#pragma once

#include <chrono>
#include <functional>

namespace quillmar::testing {

// Polls condition until it holds (true) or limit has passed (false). Meant
// for EXPECT_TRUE/ASSERT_TRUE, so that a state that never comes fails the
// test instead of hanging it. The limit only guards against a hang: a loaded
// machine may take many seconds for what a quiet one does at once.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace quillmar::testing
