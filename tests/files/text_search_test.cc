// The search for a text in a block must find exactly what a plain
// substring search finds, wherever the text falls against the 16-byte steps.
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "runtime/files/line_bytes.h"

namespace runtime::files::detail {
namespace {

// Compares findText with std::string::find, through findMarker, on lines with the marker put in at
// each place, on hand-picked near misses and on random text.
constexpr std::string_view kMarker = "Started ";

// findText reports a miss as the length of the line, which becomes npos here so results compare
// directly with find. The marker is not empty, so no match can start at that length.
size_t findMarker(std::string_view line) {
  size_t at = findText(line.data(), line.size(), kMarker.data(), kMarker.size());
  return at == line.size() ? std::string_view::npos : at;
}

TEST(TextSearch, AgreesWithAPlainSearchAtEveryPlace) {
  const std::string fillers[] = {"x", "S", "Started", "StartedX", "tarted ", " "};
  for (size_t length = 0; length < 60; ++length) {
    for (const std::string& filler : fillers) {
      std::string line;
      while (line.size() < length) line += filler;
      // Cuts the last filler short, so a line can end inside the marker: "Started" at length 3
      // leaves "Sta".
      line.resize(length);
      // The condition comes to place <= length, so the last round puts the marker at the very end.
      for (size_t place = 0; place + kMarker.size() <= length + kMarker.size(); ++place) {
        std::string withMarker = line.substr(0, place) + std::string(kMarker) + line.substr(place);
        SCOPED_TRACE(withMarker);
        EXPECT_EQ(findMarker(withMarker), withMarker.find(kMarker));
      }
      EXPECT_EQ(findMarker(line), line.find(kMarker));
    }
  }
}

TEST(TextSearch, NearMissesAreNotMarkers) {
  const std::string lines[] = {"started 01/02/03", "Started",        "Startex ",  "StarteD ",
                               "Started\t",        "StartedStarted", "Start ed ", "S       "};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(findMarker(line), std::string_view::npos);
  }
}

TEST(TextSearch, RandomLinesAgree) {
  std::mt19937 random(7);
  // Drawn almost wholly from the marker's own characters, so partial matches are frequent.
  const std::string alphabet = "Sstarted ";
  for (int i = 0; i < 20000; ++i) {
    std::string line(random() % 80, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(findMarker(line), line.find(kMarker)) << line;
  }
}

}  // namespace
}  // namespace runtime::files::detail
