// A reader of GNU sed scripts that finds the commands running the shell
// ("e", the "e" flag of "s") and those writing files ("w", "W", the "w" flag
// of "s"). Anything it cannot read counts as both.

#include <string_view>

#include "shellsafe/rules.h"

namespace quillmar::shellsafe::detail {

namespace {

class SedReader {
 public:
  explicit SedReader(std::string_view script) : s_(script) {}

  SedScriptUse Read() {
    while (pos_ < s_.size() && !unreadable_) Command();
    if (unreadable_) return SedScriptUse{true, true};
    return use_;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
  }

  void SkipToLineEnd() {
    while (!AtEnd() && Peek() != '\n') ++pos_;
  }

  // A regular expression ending at an unescaped delim (brackets hold it
  // literally).
  bool SkipDelimited(char delim) {
    bool in_bracket = false;
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (AtEnd()) return false;
        ++pos_;
      } else if (in_bracket) {
        if (c == ']') in_bracket = false;
      } else if (c == '[' && delim != '[') {
        in_bracket = true;
        if (Peek() == '^') ++pos_;
        if (Peek() == ']') ++pos_;
      } else if (c == delim) {
        return true;
      } else if (c == '\n') {
        return false;
      }
    }
    return false;
  }

  // The replacement of "s" has no brackets.
  bool SkipReplacement(char delim) {
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (AtEnd()) return false;
        ++pos_;
      } else if (c == delim) {
        return true;
      }
    }
    return false;
  }

  bool Address() {
    char c = Peek();
    if (c >= '0' && c <= '9') {
      while (!AtEnd() && ((Peek() >= '0' && Peek() <= '9') || Peek() == '~')) ++pos_;
    } else if (c == '$') {
      ++pos_;
    } else if (c == '/') {
      ++pos_;
      if (!SkipDelimited('/')) return false;
    } else if (c == '\\') {
      ++pos_;
      if (AtEnd()) return false;
      char delim = s_[pos_++];
      if (!SkipDelimited(delim)) return false;
    } else {
      return true;
    }
    while (Peek() == 'I' || Peek() == 'M') ++pos_;
    return true;
  }

  void Command() {
    SkipBlanks();
    while (!AtEnd() && (Peek() == ';' || Peek() == '\n' || Peek() == ' ' || Peek() == '\t')) {
      ++pos_;
    }
    if (AtEnd()) return;
    if (Peek() == '#') {
      SkipToLineEnd();
      return;
    }
    if (!Address()) {
      unreadable_ = true;
      return;
    }
    SkipBlanks();
    if (Peek() == ',') {
      ++pos_;
      SkipBlanks();
      if (Peek() == '+' || Peek() == '~') {
        ++pos_;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      } else if (!Address()) {
        unreadable_ = true;
        return;
      }
    }
    SkipBlanks();
    while (Peek() == '!') {
      ++pos_;
      SkipBlanks();
    }
    if (AtEnd()) {
      unreadable_ = true;
      return;
    }
    char cmd = s_[pos_++];
    switch (cmd) {
      case '{':
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        return;
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
        SkipBlanks();
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
        return;
      case 'b':
      case 't':
      case 'T':
      case ':':
      case 'v':
        // Labels and versions run to the end of the command.
        while (!AtEnd() && Peek() != ';' && Peek() != '\n') ++pos_;
        return;
      case 'a':
      case 'i':
      case 'c':
      case 'r':
      case 'R':
        // Text or a file name to the end of the line (a text line may
        // continue after a backslash).
        while (!AtEnd() && Peek() != '\n') {
          if (Peek() == '\\') ++pos_;
          ++pos_;
        }
        return;
      case 'w':
      case 'W':
        use_.Writes = true;
        SkipToLineEnd();
        return;
      case 'e':
        use_.Runs = true;
        SkipToLineEnd();
        return;
      case 'y': {
        if (AtEnd()) break;
        char delim = s_[pos_++];
        if (!SkipReplacement(delim) || !SkipReplacement(delim)) break;
        return;
      }
      case 's': {
        if (AtEnd() || Peek() == '\n' || Peek() == '\\') break;
        char delim = s_[pos_++];
        if (!SkipDelimited(delim) || !SkipReplacement(delim)) break;
        Flags();
        return;
      }
      default:
        break;
    }
    unreadable_ = true;
  }

  void Flags() {
    while (!AtEnd()) {
      char f = Peek();
      if (f == 'e') {
        use_.Runs = true;
      } else if (f == 'w') {
        use_.Writes = true;
        SkipToLineEnd();
        return;
      } else if (!(f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' ||
                   (f >= '0' && f <= '9'))) {
        return;
      }
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool unreadable_ = false;
  SedScriptUse use_;
};

}  // namespace

SedScriptUse ReadSedScript(std::string_view script) { return SedReader(script).Read(); }

}  // namespace quillmar::shellsafe::detail
