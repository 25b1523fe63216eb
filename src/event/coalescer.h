// Coalesce: a sink wrapper that merges the many small pieces of a streamed
// answer or reasoning into fewer events. Consecutive "text" or "reasoning"
// pieces of one source are held for at most a window and delivered as one
// event; every other event and every audit record passes through unmerged
// and in order, after any text emitted before it. The session controller
// puts one in front of its durable turn-event sink with kCoalesceWindow.
//
// Any number of tasks may emit at once. The inner sink sees one call at a
// time, in the order items entered the coalescer, and the coalescer's lock is
// never held while the inner sink runs: an inner sink may emit into the same
// coalescer from inside a delivery (the item is delivered after the current
// one). The exception is EmitChecked from inside a delivery, which would wait
// for the delivery that waits for it: it is refused at once with
// ErrCheckedEmitInsideDelivery. The one way left to deadlock is an inner sink
// that waits for another task while that task waits in EmitChecked on the
// same coalescer.
//
// Merged text whose window ends is delivered on a task of the coalescer's
// own, never on the clock's timer thread, so a slow inner sink delays no
// other timer. Destroying the coalescer delivers what it still holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/clock.h"
#include "base/error.h"
#include "event/sink.h"

namespace quillmar::event {

// The session controller's window.
inline constexpr base::Duration kCoalesceWindow = std::chrono::milliseconds(16);
// A merge is delivered as soon as its text reaches this many bytes.
inline constexpr size_t kCoalesceFlushBytes = 16384;

// "event: checked emit from inside a delivery of the same coalescer".
extern const base::Error kErrCheckedEmitInsideDelivery;

// The returned sink is also a CheckedSink (its EmitChecked returns the inner
// sink's verdict on that very event, through the package-level EmitChecked)
// and implements every audit interface. No inner sink: the no-op sink. The
// clock must outlive the coalescer.
std::shared_ptr<Sink> Coalesce(std::shared_ptr<Sink> inner, base::Duration window,
                               const base::Clock& clock = base::SystemClock());

}  // namespace quillmar::event
