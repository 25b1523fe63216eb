// Sync: a wrapper that lets at most one call (an event or an audit record)
// reach a sink that is not safe for calls from several tasks at once, such
// as a front end's renderer or the statistics recorder.
//
// Calls reach the inner sink in the order in which tasks obtain the wrapper's
// lock, which is held while the inner sink runs: a slow inner sink stalls
// every producer. A call back into the same wrapper from inside the inner
// sink, on the same thread, is passed straight through (nested) rather than
// waiting for itself. An inner sink that waits for another task which emits
// into the same wrapper deadlocks: that task waits for the lock the inner
// sink holds.
//
// The wrapper is not a CheckedSink: EmitChecked through it reaches the inner
// sink by Emit and always reports no error.
#pragma once

#include <memory>

#include "event/sink.h"

namespace quillmar::event {

// No inner sink: the no-op sink.
std::shared_ptr<Sink> Sync(std::shared_ptr<Sink> inner);

}  // namespace quillmar::event
