/*
 * Hands the arguments to runProgram, whose result becomes the exit code.
 */
#include "praven.h"
#include "runtime/run/program.h"

int main(int argc, char** argv) { return runtime::runProgram(argc, argv, praven::PRAVEN); }
