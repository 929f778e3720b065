#include "runtime/run/program.h"
#include "tool/praven.h"

int main(int argc, char** argv) { return runtime::runProgram(argc, argv, praven::PRAVEN); }
