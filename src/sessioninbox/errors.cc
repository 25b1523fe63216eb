#include "sessioninbox/errors.h"

namespace quillmar::sessioninbox {

const base::Error kErrInboxClosed = base::New("inbox is closed");
const base::Error kErrInboxPaused = base::New("inbox is paused");
const base::Error kErrEmptyBody = base::New("inbox item body is empty");
const base::Error kErrItemTooLarge = base::New("inbox item exceeds single-item size limit");
const base::Error kErrItemLimit = base::New("session inbox item limit reached");
const base::Error kErrByteLimit = base::New("session inbox byte limit reached");
const base::Error kErrItemNotFound = base::New("inbox item not found");
const base::Error kErrInvalidState = base::New("inbox item state does not allow this operation");
const base::Error kErrReadOnly = base::New("inbox schema is newer and is read-only");
const base::Error kErrSnapshotBusy = base::New("inbox snapshot is busy");
const base::Error kErrIdempotencyConflict =
    base::New("idempotency key was already used for different input");

}  // namespace quillmar::sessioninbox
