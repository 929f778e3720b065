// Decimal numbers: sign, mantissa, exponent, with blanks, tabs, line feeds
// and carriage returns ignored wherever they stand.
#include <string>

#include "ascii.h"
#include "number_reading.h"

namespace runtime::number_reading {
namespace {

constexpr int kLargestExponent = 32767;

bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Walks the window, stepping over the ignorable characters.
class Reader {
 public:
  explicit Reader(std::string_view window) : window_(window) {}

  // The next character that counts, or kEnd.
  int peek() {
    while (at_ < window_.size() && isIgnorable(window_[at_])) ++at_;
    return at_ < window_.size() ? static_cast<unsigned char>(window_[at_]) : kEnd;
  }
  void take() { ++at_; }

 private:
  static bool isIgnorable(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

  std::string_view window_;
  size_t at_ = 0;
};

// The mantissa's first 18 significant digits and the power of ten that puts
// them in place: value = digits x 10^scale. Later digits are taken as zeros.
struct Mantissa {
  std::string digits;
  int scale = 0;
  bool anyDigit = false;
  bool point = false;

  void add(int ch) {
    anyDigit = true;
    bool significant = !digits.empty() || ch != '0';
    bool kept = significant && digits.size() < kSignificantDigits;
    if (kept) digits += static_cast<char>(ch);
    if (point) {
      // A fractional digit moves the point unless it is cut off.
      if (kept || !significant) --scale;
    } else if (significant && !kept) {
      ++scale;  // a cut integer digit still stands for a place
    }
  }
};

}  // namespace

double readDecimal(std::string_view window, std::source_location where) {
  Reader reader(window);

  bool negative = false;
  int ch = reader.peek();
  if (ch == '+' || ch == '-') {
    negative = ch == '-';
    reader.take();
  }

  Mantissa mantissa;
  for (ch = reader.peek(); isDigit(ch) || (ch == '.' && !mantissa.point); ch = reader.peek()) {
    if (ch == '.')
      mantissa.point = true;
    else
      mantissa.add(ch);
    reader.take();
  }

  bool exponentLetter = false;
  int exponent = 0;
  // kEnd turns into a byte that is no letter.
  const char letter = asciiUpper(static_cast<char>(ch));
  if (letter == 'E' || letter == 'D') {
    exponentLetter = true;
    reader.take();
    bool negativeExponent = false;
    ch = reader.peek();
    if (ch == '+' || ch == '-') {
      negativeExponent = ch == '-';
      reader.take();
    }
    for (ch = reader.peek(); isDigit(ch); ch = reader.peek()) {
      exponent = exponent * 10 + (ch - '0');
      if (exponent > kLargestExponent) exponent = kLargestExponent;
      reader.take();
    }
    if (negativeExponent) exponent = -exponent;
  }

  // Zeros alone give positive zero whatever the sign; any other value keeps
  // its sign even when it is too small and becomes zero.
  double value = 0.0;
  if (!mantissa.digits.empty()) {
    value = realFromDigits(mantissa.digits, mantissa.scale + exponent, where);
    if (negative) value = -value;
  }

  bool writtenAsInteger = mantissa.anyDigit && !mantissa.point && !exponentLetter;
  checkTypeSuffix(reader.peek(), writtenAsInteger, value, where);
  return value;
}

}  // namespace runtime::number_reading
