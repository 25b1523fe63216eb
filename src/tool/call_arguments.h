// A call's arguments as every reader sees them: the text is parsed once
// (the pipeline's schema check, the write declaration, the preview and the
// execution of one call share the parse) and read leniently: unknown
// members are ignored and keys match without regard to letter case, since
// the model writes them by hand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_numbers.h"
#include "base/json_object_reader.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace quillmar::tool {

// One parse of an argument text, with the texts of its numbers that a
// double may not hold (so that a schema's bounds and constants compare
// exactly).
struct ParsedArguments {
  nlohmann::json Value;
  std::vector<base::JsonNumberText> Numbers;
};

// The parse of args (white space around it ignored), shared by every reader
// of the same text: a few recent texts are kept, since the calls of one
// round may interleave; a text that does not parse is not kept. The error is
// the parse failure, for the caller to wrap.
[[nodiscard]] base::Result<std::shared_ptr<const ParsedArguments>> ParseArguments(
    std::string_view args);

// Reads args (one JSON object, through ParseArguments) with fill. The error
// is the parse or type failure, for the caller to wrap ("invalid args:
// ...").
[[nodiscard]] base::Result<void> ReadCallArgs(
    std::string_view args, std::string_view record,
    const std::function<void(base::JsonObjectReader&)>& fill);

// Reading rules of call arguments, for nested records.
base::JsonReadRules CallArgRules();

namespace detail {
// How many times an argument text was parsed in this process (tests count
// the parses of one call through it).
uint64_t CallArgParsesForTesting();
}  // namespace detail

// The decoded arguments of the calls one tool value serves. The pipeline
// hands a call's text to the write declaration, the preview and the
// execution in turn; each asks here, so the text is decoded once into the
// typed value all of them share. A few recent texts are kept, since calls
// of one round may interleave; a failed decode is not kept.
template <class T>
class DecodedArgs {
 public:
  using Decoder = base::Result<T> (*)(std::string_view);
  explicit DecodedArgs(Decoder decode) : decode_(decode) {}

  [[nodiscard]] base::Result<std::shared_ptr<const T>> Get(std::string_view args) const {
    {
      base::MutexLock lock(mutex_);
      for (const auto& [text, value] : recent_) {
        if (text == args) return value;
      }
    }
    base::Result<T> decoded = decode_(args);
    if (!decoded) return base::Fail(decoded.error());
    auto value = std::make_shared<const T>(std::move(*decoded));
    base::MutexLock lock(mutex_);
    recent_.emplace_front(std::string(args), value);
    if (recent_.size() > kKept) recent_.pop_back();
    return value;
  }

 private:
  static constexpr size_t kKept = 4;
  Decoder decode_;
  mutable base::Mutex mutex_;  // guards recent_
  mutable std::deque<std::pair<std::string, std::shared_ptr<const T>>> recent_ GUARDED_BY(mutex_);
};

// The arguments of a call decoded by Decode (a function from the text to a
// Result), through one cache per decoder shared by every value of a tool:
// decoding is a pure function of the text, so the declaration, the preview
// and the execution of one call share one decode.
template <auto Decode>
[[nodiscard]] auto DecodeOnce(std::string_view args) {
  using Value = typename decltype(Decode(std::string_view()))::value_type;
  static DecodedArgs<Value> cache(Decode);
  return cache.Get(args);
}

}  // namespace quillmar::tool
