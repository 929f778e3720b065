// Printed items while standard output is redirected: the bytes, CR LF line
// ends, and the output column that stands in for the cursor.
#include "runtime/console/redirected_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using runtime::console::RedirectedOutput;

// The object writes nothing itself: each call returns the bytes to send, and the test joins them
// in call order.
TEST(RedirectedOutput, ProgressLineIsItsBytesAndCrLf) {
  RedirectedOutput out;
  std::string bytes = out.printItem("KEEPING LAST ");
  bytes += out.printItem(" 30 ");
  bytes += out.printItem(" DAYS...");
  bytes += out.lineEnd();
  EXPECT_EQ(bytes, "KEEPING LAST  30  DAYS...\r\n");
  EXPECT_EQ(out.column(), 1);
}

// A break comes first when the line already holds something, the item is not empty, and the two
// together exceed the width. After 74 bytes, 6 more fit exactly and 7 do not.
struct ItemCase {
  int width;
  size_t before;  // bytes already in the line
  size_t length;
  bool breaks;
};

TEST(RedirectedOutput, ItemThatDoesNotFitStartsANewLine) {
  const ItemCase cases[] = {
      {80, 74, 10, true},  {80, 74, 6, false},  {80, 74, 7, true},  {80, 0, 80, false},
      {80, 80, 0, false},  {80, 80, 1, true},   {40, 34, 6, false}, {40, 34, 7, true},
      {80, 0, 100, false}, {80, 0, 300, false}, {80, 300, 1, true}, {80, 300, 0, false},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "width " << c.width << " after " << c.before << " length " << c.length);
    RedirectedOutput out(c.width);
    // This first item starts in an empty line, where even 300 bytes go out without a break, so the
    // line is sure to hold just these bytes.
    out.printItem(std::string(c.before, 'a'));
    const std::string item(c.length, 'b');
    EXPECT_EQ(out.printItem(item), (c.breaks ? "\r\n" : "") + item);
  }
}

TEST(RedirectedOutput, ColumnCountsBytesAndStopsAt255) {
  RedirectedOutput out;
  out.printItem("abc");
  EXPECT_EQ(out.column(), 4);
  out.characters(std::string(400, 'x'));
  // 3 + 400 bytes would put the column at 404, but it is held at 255 until a line end returns it
  // to 1.
  EXPECT_EQ(out.column(), 255);
  out.lineEnd();
  EXPECT_EQ(out.column(), 1);
}

// 78 + 8 is 86, so printItem would have put CR LF before this text; characters passes it through
// unchanged.
TEST(RedirectedOutput, ReportCharactersSkipTheFitCheck) {
  RedirectedOutput out;
  out.printItem(std::string(78, 'a'));
  EXPECT_EQ(out.characters("Overflow"), "Overflow");
}

}  // namespace
