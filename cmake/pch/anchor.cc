// A precompiled header is built as part of a library; this empty source is
// that library's only member.
