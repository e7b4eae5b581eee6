#include "vpc/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace vpc {

namespace {

// Deep enough for any board.json, shallow enough for the host's stack.
constexpr int kMaxDepth = 64;

// Backslash, u, four digits and the terminator take 7 of the 8 bytes; callers pass control codes,
// at most 0x9F.
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", v);
  return buf;
}

// The length of the UTF-8 sequence at `p` (1 to 4), or 0 when it is none:
// overlong forms, surrogates and values above U+10FFFF are refused.
size_t Utf8Length(std::string_view s, size_t p, unsigned* code = nullptr) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[p + i]); };
  const unsigned c = b(0);
  size_t n;
  unsigned v;
  if (c < 0x80) {
    n = 1, v = c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes without a bounds check of its own.
  if (p + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  // The lead byte alone does not settle these: E0 80 AF has a valid shape but decodes to 0x2F,
  // which fits in one byte, so it is refused as overlong.
  if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
      (n == 4 && (v < 0x10000 || v > 0x10FFFF)))
    return 0;
  if (code) *code = v;
  return n;
}

bool IsControl(unsigned code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

class Checker {
 public:
  explicit Checker(std::string_view text) : s_(text) {}

  bool Run(std::string& error) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    SkipBlanks();
    if (!Value(0)) return Report(error);
    SkipBlanks();
    if (p_ != s_.size()) {
      expected_ = "the end of the text";
      return Report(error);
    }
    return true;
  }

 private:
  bool Fail(std::string what) {
    expected_ = std::move(what);
    return false;
  }

  bool Report(std::string& error) {
    const size_t at = fault_at_ ? *fault_at_ : p_;
    error = Where(at) + ": ";
    if (!message_.empty()) {
      error += message_;
    } else {
      error += "expected " + expected_ + ", found " + Found(at);
    }
    return false;
  }

  std::string Where(size_t at) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++column;  // columns count characters, not bytes
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  std::string Found(size_t at) const {
    if (at >= s_.size()) return "the end of the text";
    unsigned code = 0;
    const size_t n = Utf8Length(s_, at, &code);
    if (n == 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned char>(s_[at]));
      return buf;
    }
    if (IsControl(code)) return "control character " + Hex4(code);
    return "'" + std::string(s_.substr(at, n)) + "'";
  }

  void SkipBlanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }

  bool Take(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // The depth is the number of objects and arrays already open, so the outermost one gets 1, the
  // 64th still passes and the 65th is refused with p_ on its opening bracket.
  bool Value(int depth) {
    if (p_ >= s_.size()) return Fail("a value");
    switch (s_[p_]) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String(nullptr);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (s_[p_] == '-' || (s_[p_] >= '0' && s_[p_] <= '9')) return Number();
        return Fail("a value");
    }
  }

  bool Literal(std::string_view word) {
    // The position stays on the first letter, so "tru" is reported as a missing value at the 't'.
    // A longer word such as "truex" passes here and fails in the caller at the 'x'.
    if (s_.substr(p_, word.size()) != word) return Fail("a value");
    p_ += word.size();
    return true;
  }

  bool Nested(int depth) {
    if (depth <= kMaxDepth) return true;
    message_ = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }

  bool Object(int depth) {
    if (!Nested(depth)) return false;
    ++p_;                                // '{'
    std::map<std::string, size_t> keys;  // decoded key, where it stood
    SkipBlanks();
    if (Take('}')) return true;
    for (;;) {
      if (p_ >= s_.size() || s_[p_] != '"')
        return Fail(keys.empty() ? "a key in double quotes or '}'" : "a key in double quotes");
      const size_t key_at = p_;
      std::string key;
      if (!String(&key)) return false;
      if (const auto [it, added] = keys.emplace(key, key_at); !added) {
        fault_at_ = key_at;
        message_ =
            "the key \"" + Excerpt(key) + "\" appears twice (first at " + Where(it->second) + ")";
        return false;
      }
      SkipBlanks();
      if (!Take(':')) return Fail("':' after the key");
      SkipBlanks();
      if (!Value(depth)) return false;
      SkipBlanks();
      if (Take('}')) return true;
      if (!Take(',')) return Fail("',' or '}'");
      SkipBlanks();
    }
  }

  bool Array(int depth) {
    if (!Nested(depth)) return false;
    ++p_;  // '['
    SkipBlanks();
    if (Take(']')) return true;
    for (;;) {
      if (!Value(depth)) return false;
      SkipBlanks();
      if (Take(']')) return true;
      if (!Take(',')) return Fail("',' or ']'");
      SkipBlanks();
    }
  }

  // Reads exactly four digits and stops on the first wrong character: "00e9" gives 0, 0, 14 and
  // then 14 * 16 + 9 = 0xE9.
  bool Hex(unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ >= s_.size()) return Fail("4 hex digits after \\u");
      const char c = s_[p_];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return Fail("4 hex digits after \\u");
      }
      v = v * 16 + d;
    }
    return true;
  }

  // The reverse of Utf8Length: 0xE9 becomes C3 A9. Surrogates do not arrive here, since Escape has
  // joined or refused them.
  static void Append(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A string; its decoded text into `out` when asked for (keys).
  bool String(std::string* out) {
    ++p_;  // '"'
    for (;;) {
      if (p_ >= s_.size()) return Fail("'\"' to end the string");
      const char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!Escape(out)) return false;
        continue;
      }
      unsigned code = 0;
      const size_t n = Utf8Length(s_, p_, &code);
      if (n == 0) return Fail("UTF-8 text");
      // Narrower than IsControl: DEL and the C1 codes may stand unescaped in a string, as the JSON
      // grammar allows.
      if (code < 0x20) return Fail("a control character written as \\u00XX");
      if (out) out->append(s_.substr(p_, n));
      p_ += n;
    }
  }

  bool Escape(std::string* out) {
    if (p_ >= s_.size()) return Fail("an escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX)");
    const char c = s_[p_];
    static constexpr std::string_view kSimple = "\"\\/bfnrt";
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    // The two strings run in parallel: 'n' is at index 5 of the first, and index 5 of the second
    // is the newline. Their order must stay matched.
    if (const size_t i = kSimple.find(c); i != std::string_view::npos) {
      ++p_;
      if (out) *out += kMeaning[i];
      return true;
    }
    if (c != 'u') return Fail("an escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX)");
    ++p_;
    unsigned code;
    if (!Hex(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return Fail("a high surrogate before this low one");
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (s_.substr(p_, 2) != "\\u") return Fail("\\u and a low surrogate");
      p_ += 2;
      if (!Hex(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("a low surrogate (\\uDC00 to \\uDFFF)");
      // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) Append(*out, code);
    return true;
  }

  bool Digits() {
    const size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }

  bool Number() {
    const size_t start = p_;
    Take('-');
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller then fails
    // on the 1.
    if (!Take('0') && !Digits()) return Fail("a digit");
    if (Take('.') && !Digits()) return Fail("a digit after '.'");
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (!Take('+')) Take('-');
      if (!Digits()) return Fail("a digit in the exponent");
    }
    // strtod needs a terminated string, which a view is not. 1e999 becomes infinity and is
    // refused, while a number too small, such as 1e-999, stays finite and passes.
    const std::string number(s_.substr(start, p_ - start));
    if (!std::isfinite(std::strtod(number.c_str(), nullptr))) {
      fault_at_ = start;
      message_ = "the number " + number + " is too large";
      return false;
    }
    return true;
  }

  std::string_view s_;
  size_t p_ = 0;
  std::string expected_;
  std::string message_;  // a fault that is not "expected ..."
  std::optional<size_t> fault_at_;
};

}  // namespace

// A fresh Checker for each call, so no fault carries over; on success error is left as it was.
bool CheckJsonText(std::string_view text, std::string& error) { return Checker(text).Run(error); }

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned code = 0;
    const size_t n = Utf8Length(text, i, &code);
    if (n == 0) {  // not UTF-8: the byte stands for itself, unless it is a control
      code = static_cast<unsigned char>(text[i]);
      if (IsControl(code)) {
        out += Hex4(code);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    // Tab and newline count as controls too, so the result stays on one line.
    if (IsControl(code)) {
      out += Hex4(code);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return EscapeControls(text);
  size_t cut = limit;
  // Never in the middle of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return EscapeControls(text.substr(0, cut)) + "...";
}

}  // namespace vpc
