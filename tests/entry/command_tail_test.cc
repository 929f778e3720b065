// The command tail as the entry reads it.
#include <gtest/gtest.h>

#include <string>

#include "tool/praven.h"

namespace {

using namespace std::string_literals;

TEST(CommandTail, Normalised) {
  const struct {
    std::string typed;
    std::string read;
  } cases[] = {
      {"", ""},
      {"30", "30"},
      {"   30", "30"},
      {"\t30", "\t30"},            // only blanks go from the front
      {"  \t 30", "\t 30"},        //
      {"30 days  ", "30 DAYS  "},  // inner and trailing blanks stay
      {"abc xyz", "ABC XYZ"},
      {"a\tb", "A\tB"},
      {"&h1e", "&H1E"},
      {"30\rgone", "30"},
      {"30\0gone"s, "30"},
      {"  \r30", ""},
      {"\x80\xe4z", "\x80\xe4Z"},  // only a to z change case
      {"[`{@", "[`{@"},
      {"     ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(praven::normaliseCommandTail(c.typed), c.read) << "typed: " << c.typed;
  }
}

}  // namespace
