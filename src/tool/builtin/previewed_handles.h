// The handles that calls' previews resolved, kept for the calls'
// executions, so that one call resolves its path once: its execution judges
// that handle again in full and writes beneath it. A call is known by its
// decoded arguments, which its declaration, preview and execution share
// (see DecodeOnce). A preview whose call never runs leaves its handle
// behind, so only a few are kept; an execution that finds none resolves
// its path itself.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "workspace/handle.h"

namespace quillmar::tool::builtin {

class PreviewedHandles {
 public:
  void Put(std::shared_ptr<const void> call, std::shared_ptr<workspace::PathHandle> handle);
  // The handle call's preview resolved, taken out (once), or null.
  std::shared_ptr<workspace::PathHandle> Take(const std::shared_ptr<const void>& call);

 private:
  static constexpr size_t kKept = 16;
  base::Mutex mutex_;
  std::deque<std::pair<std::shared_ptr<const void>, std::shared_ptr<workspace::PathHandle>>> kept_
      GUARDED_BY(mutex_);
};

// The one store of the writing tools: calls are told apart by their decoded
// arguments, which are distinct values for distinct tools and texts.
PreviewedHandles& SharedPreviewedHandles();

// The call one step of a writing tool serves: its decoded arguments, and
// whether the step is the call's execution (which takes the handle its
// preview left) or its preview (which leaves one).
struct PreviewedCall {
  std::shared_ptr<const void> Decoded;
  bool Execution = false;
};

}  // namespace quillmar::tool::builtin
