// Calls whose sizes are known only at run time, into a buffer of a size
// known at compile time, which a fortified build must send through the C
// library's checked variants (__memcpy_chk). A compiler that proves every
// call of the program safe leaves it none; this one shows that the flags
// reach what the build compiles.
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  char buffer[16];
  std::memcpy(buffer, argv[0], static_cast<std::size_t>(argc));
  const ssize_t got = read(0, buffer, static_cast<std::size_t>(argc) * 8);
  return buffer[0] + static_cast<int>(got);
}
