// A function that grows its frame by a size known only at run time, which a
// build with stack clash protection must probe page by page. The program
// keeps its buffers on the heap and so has no such frame; this one shows
// that the flag reaches what the build compiles.
#include <cstddef>

namespace {
[[gnu::noinline]] int sumOfFrame(std::size_t size) {
  auto* frame = static_cast<volatile unsigned char*>(__builtin_alloca(size));
  for (std::size_t i = 0; i < size; i += 4096) frame[i] = static_cast<unsigned char>(i >> 12);
  int sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum += frame[i];
  return sum;
}
}  // namespace

int main(int argc, char**) { return sumOfFrame(static_cast<std::size_t>(argc) * 64 * 1024) < 0; }
