// The identity of a file path: the one text under which the session store
// and the write leases compare, cache and lock a file, whatever form the
// caller wrote it in (relative or absolute, through symbolic links, with "."
// and ".." elements). The file need not exist yet: the existing part of the
// path is resolved and the rest appended, so a file about to be created has
// the identity it will keep once it exists.
//
// An identity is a key, never a path to open: letter case is folded only
// for names that live in folders whose file system ignores case
// (case_folding.h); on ordinary Linux file systems it is kept, since there
// two spellings are two files.
#pragma once

#include <string>
#include <string_view>

#include "pathidentity/case_folding.h"

namespace quillmar::pathidentity {

// The identity of path: trimmed of white space, cleaned, made absolute
// against the current folder (kept relative if that fails), resolved through
// its deepest existing ancestor, then case-folded where the file system
// ignores case. Never fails; a blank path gives the current folder's
// identity.
std::string Canonical(std::string_view path);

// The identity of a path that is already absolute, clean and resolved: each
// name is lower-cased when the folder holding it ignores case. Names below
// the deepest existing folder follow that folder (new folders inherit the
// case rule of the folder they are made in).
std::string IdentityOfResolved(std::string_view resolved);

namespace detail {
// The two operations above with the case probe given, so that tests can
// stand in for a case-insensitive volume.
std::string CanonicalWith(std::string_view path, const CaseProbe& ignores_case);
std::string IdentityOfResolvedWith(std::string_view resolved, const CaseProbe& ignores_case);
}  // namespace detail

}  // namespace quillmar::pathidentity
