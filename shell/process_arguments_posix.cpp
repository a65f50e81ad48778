/*
 * Copies the arguments after the program name; an argc of 0 gives an empty list.
 */
#include "process_arguments.h"

sorvela::forms::CommandLine ProcessArguments(int argc, char **argv) {
  return sorvela::forms::CommandLine(argv + (argc > 0 ? 1 : 0), argv + argc);
}
