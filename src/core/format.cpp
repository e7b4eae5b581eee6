/*
 * Expands a printf-style format into a buffer of fixed size and drops whatever does not fit.
 * FormatV collects flags, width and precision into a Conversion, turns the argument into
 * characters and lets PutPadded align them. All output passes through Sink, which alone keeps the
 * size limit and writes the terminator.
 */
#include "core/format.h"

#include <cstdint>

namespace {

class Sink {
 public:
  Sink(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(char c) {
    // The extra 1 keeps a byte for the terminator: a capacity of 4 takes three characters, and a
    // capacity of 0 takes none.
    if (length_ + 1 < capacity_) out_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  size_t Finish() {
    if (capacity_ != 0) out_[length_] = 0;
    return length_;
  }

 private:
  char* out_;
  size_t capacity_;
  size_t length_ = 0;
};

struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was given; 0 is a real limit, so "%.0s" prints nothing.
  int precision = -1;
};

void PutPadded(Sink& sink, const Conversion& conv, const char* text, int length, bool numeric) {
  // The padding is worked out while the sign still counts: "%05d" with -42 has length 3 and pad 2,
  // giving "-0042".
  const int pad = conv.width > length ? conv.width - length : 0;
  if (!conv.left) {
    // A '-' sign goes before zero padding.
    if (numeric && conv.zero && length > 0 && text[0] == '-') {
      sink.Put('-');
      ++text;
      --length;
    }
    sink.Repeat(conv.zero && numeric ? '0' : ' ', pad);
  }
  for (int i = 0; i < length; ++i) sink.Put(text[i]);
  if (conv.left) sink.Repeat(' ', pad);
}

int Digits(char* buffer, uint32_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[12];
  int n = 0;
  // The loop body runs at least once, so the value 0 still yields the digit "0".
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

size_t FormatV(char* out, size_t capacity, const char* format, va_list args) {
  Sink sink(out, capacity);
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    Conversion conv;
    // A leading 0 is consumed here as a flag, so "%08lX" means zero padding with width 8.
    for (;; ++p) {
      if (*p == '-') {
        conv.left = true;
      } else if (*p == '0') {
        conv.zero = true;
      } else {
        break;
      }
    }
    while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
    if (*p == '.') {
      ++p;
      conv.precision = 0;
      while (*p >= '0' && *p <= '9') conv.precision = conv.precision * 10 + (*p++ - '0');
    }
    while (*p == 'l' || *p == 'h') ++p;
    char buffer[16];
    switch (*p) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        // Counting stops at the precision, so "%.16s" can print a 16-byte field that has no
        // terminator.
        int length = 0;
        while (s[length] != 0 && (conv.precision < 0 || length < conv.precision)) ++length;
        PutPadded(sink, conv, s, length, false);
        break;
      }
      case 'c':
        buffer[0] = static_cast<char>(va_arg(args, int));
        PutPadded(sink, conv, buffer, 1, false);
        break;
      case 'd':
      case 'i': {
        const int32_t v = va_arg(args, int32_t);
        int n = 0;
        if (v < 0) buffer[n++] = '-';
        // Subtracting as unsigned also handles -2147483648, whose magnitude does not fit in
        // int32_t.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        n += Digits(buffer + n, magnitude, 10, false);
        PutPadded(sink, conv, buffer, n, true);
        break;
      }
      case 'u':
        PutPadded(sink, conv, buffer, Digits(buffer, va_arg(args, uint32_t), 10, false), true);
        break;
      case 'x':
      case 'X':
        PutPadded(sink, conv, buffer, Digits(buffer, va_arg(args, uint32_t), 16, *p == 'X'), true);
        break;
      case '%': sink.Put('%'); break;
      // The format ended inside a conversion; returning here keeps the loop from stepping past the
      // terminator.
      case 0: return sink.Finish();
      default:
        // An unknown conversion is shown as written.
        sink.Put('%');
        sink.Put(*p);
        break;
    }
  }
  return sink.Finish();
}

size_t Format(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}
