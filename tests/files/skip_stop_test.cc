// Where the line search's quick skip stops must be the same in every vector
// width, and the place that the plain statement of the rule names, wherever
// a stop falls against the vector steps.
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/files/lines/line_bytes.h"

namespace runtime::files::detail {
namespace {

constexpr std::string_view kMarker = "Started ";

// The rule as stated: the first byte that breaks plain CR LF lines, or the
// first place where the text stands.
size_t plainStop(std::string_view data, std::string_view text) {
  for (size_t i = 0; i < data.size(); ++i) {
    const char byte = data[i];
    if (byte == '\0' || byte == '\x1a') return i;
    if (i == 0 && byte == '\n') return i;
    if (i + 1 < data.size() && (byte == '\r') != (data[i + 1] == '\n')) return i;
    if (data.substr(i, text.size()) == text) {
      return i;
    }
  }
  return data.size();
}

std::vector<VectorWidth> widths() {
  constexpr VectorWidth kWidths[] = {VectorWidth::kScalar, VectorWidth::kSse2, VectorWidth::kAvx2};
  static_assert(std::size(kWidths) == static_cast<size_t>(VectorWidth::kAvx2) + 1);
  std::vector<VectorWidth> runnable;
  for (VectorWidth width : kWidths) {
    if (runsVectorWidth(width)) runnable.push_back(width);
  }
  return runnable;
}

void expectStop(std::string_view data, std::string_view text) {
  const size_t want = plainStop(data, text);
  for (VectorWidth width : widths()) {
    EXPECT_EQ(skipStopIn(width, data, text), want) << "width " << static_cast<int>(width);
  }
  EXPECT_EQ(skipStop(data, text), want);
}

TEST(SkipStop, AgreesWithThePlainRuleAtEveryPlace) {
  using namespace std::string_literals;
  const std::string fillers[] = {"ab\r\n",  "x", "S",  "Started", "StartedX",
                                 "tarted ", " ", "S ", "St",      "Sta ted "};
  const std::string stops[] = {
      std::string(kMarker), "\0"s, "\x1a"s, "\r"s, "\n"s, "\n\r"s, "\r\n\n"s, "S"s, " "s};
  for (size_t length = 0; length < 140; ++length) {
    for (const std::string& filler : fillers) {
      std::string data;
      while (data.size() < length) data += filler;
      data.resize(length);
      SCOPED_TRACE(testing::PrintToString(data));
      expectStop(data, kMarker);
      for (const std::string& stop : stops) {
        for (size_t place = 0; place <= length; place += 1 + place / 16) {
          std::string withStop = data.substr(0, place) + stop + data.substr(place);
          SCOPED_TRACE(place);
          expectStop(withStop, kMarker);
          expectStop(withStop, "S");
          expectStop(withStop, "ab");
        }
      }
    }
  }
}

TEST(SkipStop, RandomBytesAgree) {
  std::mt19937 random(7);
  using namespace std::string_literals;
  const std::string alphabet = "Sstarted \r\n\r\n\0\x1a"s;
  const std::string texts[] = {std::string(kMarker), "S", "ta", "Started 01/02/03"};
  for (int i = 0; i < 20000; ++i) {
    std::string data(random() % 200, ' ');
    // Mostly plain lines, so that the stops come late.
    for (char& c : data) c = random() % 8 == 0 ? alphabet[random() % alphabet.size()] : 'a';
    for (size_t at = random() % 20; at + 1 < data.size(); at += 2 + random() % 60) {
      data[at] = '\r';
      data[at + 1] = '\n';
    }
    expectStop(data, texts[random() % 4]);
    if (HasFailure()) FAIL() << testing::PrintToString(data);
  }
}

}  // namespace
}  // namespace runtime::files::detail
