// The messages found ahead: a record scan that takes every run offered at
// the elements it reaches ends with exactly the elements and nested item
// count of a scan that walks every element itself, whether the guessed
// starts are true messages, elements of arrays nested in a message, or lie
// past an element that does not scan.
#include "session/eventlog/element_scan_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/eventlog/event_json_scanner.h"

namespace quillmar::session::eventlog::detail {
namespace {

struct Walked {
  std::vector<std::string_view> Elements;
  int64_t Items = 0;
  size_t End = 0;  // where the walk stopped
  int Taken = 0;   // runs taken from ahead
};

// Walks the array that text holds as the record scan does, taking runs
// from ahead when given.
Walked Walk(std::string_view text, ElementScanAhead* ahead) {
  Walked out;
  EventJsonScanner s(text);
  if (!s.Take('[')) return out;
  while (true) {
    s.SkipSpace();
    const size_t start = s.Pos();
    if (const ElementScanAhead::Run* run = ahead != nullptr ? ahead->At(start) : nullptr) {
      out.Elements.insert(out.Elements.end(), run->Elements.begin(), run->Elements.end());
      out.Items += run->Items;
      s.Seek(run->End);
      ++out.Taken;
    } else {
      if (!s.Skip(&out.Items)) break;
      out.Elements.push_back(text.substr(start, s.Pos() - start));
    }
    if (s.Peek() != ',') break;
    s.Take(',');
  }
  out.End = s.Pos();
  return out;
}

// A message of about 1 KB with a nested array of two items; with nested
// set, those items are objects that themselves begin with "role".
std::string Message(int i, bool nested) {
  std::string out = "{\"role\":\"user\",\"content\":\"" + std::to_string(i) +
                    std::string(1000, 'x') + " \\\" ,{\\\"role\\\":\\\" \",\"images\":[";
  out += nested ? "{\"role\":\"a\"},{\"role\":\"b\"}" : "\"i\",\"j\"";
  return out + "]}";
}

TEST(ElementScanAheadTest, TakingRunsFromAheadEndsAsWalkingEveryElement) {
  struct Case {
    std::string Name;
    int Count;
    bool Nested;
    int Broken;  // an element made unscannable, or -1
    bool Taken;  // runs are expected to be taken
  } cases[] = {
      {"a short array is walked alone", 100, false, -1, false},
      {"a long array", 6000, false, -1, true},
      {"objects beginning with role nested in messages", 6000, true, -1, true},
      {"an element that does not scan", 6000, false, 4000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = "[";
    for (int i = 0; i < c.Count; ++i) {
      if (i > 0) text += ",";
      text += i == c.Broken ? "{\"role\":\"user\",\"content\":}" : Message(i, c.Nested);
    }
    text += "]";
    const Walked plain = Walk(text, nullptr);
    // Helpers are started however few processors the machine has.
    ElementScanAhead ahead(text, 4);
    const Walked taken = Walk(text, &ahead);
    EXPECT_EQ(taken.Elements, plain.Elements);
    EXPECT_EQ(taken.Items, plain.Items);
    EXPECT_EQ(taken.End, plain.End);
    EXPECT_EQ(taken.Taken > 0, c.Taken);
    EXPECT_EQ(static_cast<int>(plain.Elements.size()), c.Broken >= 0 ? c.Broken : c.Count);
  }
}

}  // namespace
}  // namespace quillmar::session::eventlog::detail
