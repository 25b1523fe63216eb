// The fixed failures of the session inbox. Callers tell them apart by
// identity (base::Is); other failures carry a "sessioninbox: " prefix that
// names the step and keep their cause.
#pragma once

#include "base/error.h"

namespace quillmar::sessioninbox {

extern const base::Error kErrInboxClosed;          // "inbox is closed"
extern const base::Error kErrInboxPaused;          // "inbox is paused"
extern const base::Error kErrEmptyBody;            // "inbox item body is empty"
extern const base::Error kErrItemTooLarge;         // single item above MaxItemBytes
extern const base::Error kErrItemLimit;            // MaxItems reached
extern const base::Error kErrByteLimit;            // MaxTotalBytes would be passed
extern const base::Error kErrItemNotFound;         // "inbox item not found"
extern const base::Error kErrInvalidState;         // the item's state forbids the operation
extern const base::Error kErrReadOnly;             // the manifest is of a newer schema
extern const base::Error kErrSnapshotBusy;         // "inbox snapshot is busy"
extern const base::Error kErrIdempotencyConflict;  // key used with other input

}  // namespace quillmar::sessioninbox
