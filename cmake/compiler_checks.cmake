# What the code needs of the compiler and its C++ library, checked when the
# tree is configured, so that a toolchain that cannot build it says so in
# one line instead of in hundreds of errors:
#
#   std::source_location    required (g++ 11, clang 15 or later); every
#                           run-time error records where it was raised
#   std::from_chars(double) optional; where the library lacks it (libc++
#                           16), numbers are read with strtod_l in the C
#                           locale instead: PRAVEN_HAVE_FROM_CHARS_DOUBLE
#
# The checks compile with the standard the targets get: CMAKE_CXX_STANDARD
# when the caller sets one, else C++20.
include(CheckCXXSourceCompiles)

function(praven_check_compiler)
  if(NOT DEFINED CMAKE_CXX_STANDARD)
    set(CMAKE_CXX_STANDARD 20)
  endif()
  if(CMAKE_CXX_STANDARD LESS 20 OR CMAKE_CXX_STANDARD EQUAL 98)
    message(FATAL_ERROR "praven needs C++20 or later; CMAKE_CXX_STANDARD is ${CMAKE_CXX_STANDARD}")
  endif()
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([=[
#include <source_location>
int main() { return static_cast<int>(std::source_location::current().line()) == 0; }
]=] PRAVEN_HAVE_SOURCE_LOCATION)
  if(NOT PRAVEN_HAVE_SOURCE_LOCATION)
    message(FATAL_ERROR
      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) with its C++ "
      "library cannot compile std::source_location, which praven needs: use g++ 11 or clang 15 "
      "or later (for instance -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  check_cxx_source_compiles([=[
#include <charconv>
int main() {
  const char text[] = "1.5e3";
  double value = 0;
  return std::from_chars(text, text + 5, value).ec != std::errc{};
}
]=] PRAVEN_HAVE_FROM_CHARS_DOUBLE)
  if(NOT PRAVEN_HAVE_FROM_CHARS_DOUBLE)
    message(STATUS "The C++ library has no std::from_chars for double: numbers are read with strtod_l")
  endif()
endfunction()
praven_check_compiler()
