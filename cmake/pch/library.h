// Headers precompiled once per build for every library source: the standard
// library, fmt and nlohmann/json (the last costs one to three seconds of
// parsing in each file that includes it). Only headers from outside the
// repository belong here, so that a source that forgets an include of ours
// still fails to compile.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
