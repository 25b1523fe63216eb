// Annotations that let clang's -Wthread-safety check what each lock guards:
// a member marked GUARDED_BY(mu_) may be touched only with mu_ held, and a
// function marked REQUIRES(mu_) may be called only with it held. The tree
// builds with these warnings as errors, so a comment's promise becomes a
// compile-time check. base::Mutex and its lock guards carry the matching
// ACQUIRE/RELEASE annotations; std::mutex carries none, so guarded state
// always sits behind a base lock type.
#pragma once

#define QUILLMAR_THREAD_ANNOTATION(x) __attribute__((x))

// On a class: values of it are locks the analysis tracks.
#define CAPABILITY(name) QUILLMAR_THREAD_ANNOTATION(capability(name))
// On an RAII class: it holds the locks its constructor acquires until it is
// destroyed (or releases them early through a RELEASE member).
#define SCOPED_CAPABILITY QUILLMAR_THREAD_ANNOTATION(scoped_lockable)

// On a data member: read or written only with mu held (shared for reads).
#define GUARDED_BY(mu) QUILLMAR_THREAD_ANNOTATION(guarded_by(mu))
// On a pointer member: what it points at is guarded by mu.
#define PT_GUARDED_BY(mu) QUILLMAR_THREAD_ANNOTATION(pt_guarded_by(mu))

// On a lock: it is taken after (or before) the named ones. Checked only
// under -Wthread-safety-beta; written for the reader as the lock order.
#define ACQUIRED_AFTER(...) QUILLMAR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) QUILLMAR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// On a function: the caller holds these locks (exclusively, or at least shared).
#define REQUIRES(...) QUILLMAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUILLMAR_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// On a function: it takes (or gives up) these locks and leaves them so.
#define ACQUIRE(...) QUILLMAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUILLMAR_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QUILLMAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUILLMAR_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Releases a lock held either way (a scoped guard's destructor).
#define RELEASE_GENERIC(...) QUILLMAR_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// Takes the lock only when it returns the given value.
#define TRY_ACQUIRE(...) QUILLMAR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  QUILLMAR_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: the caller must not hold these locks (it takes them itself).
#define EXCLUDES(...) QUILLMAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: checks at run time that the lock is held, and tells the
// analysis so from here on.
#define ASSERT_CAPABILITY(x) QUILLMAR_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) QUILLMAR_THREAD_ANNOTATION(assert_shared_capability(x))
// On a function: it returns a reference to the named lock.
#define RETURN_CAPABILITY(x) QUILLMAR_THREAD_ANNOTATION(lock_returned(x))

// Turns the analysis off for one function, whose locking the analysis cannot
// follow; the function's comment says why it is still right.
#define NO_THREAD_SAFETY_ANALYSIS QUILLMAR_THREAD_ANNOTATION(no_thread_safety_analysis)
