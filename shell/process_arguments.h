// The arguments this process was started with, as UTF-8, without the program name.
#pragma once

#include "single_instance/single_instance.h"

sorvela::forms::CommandLine ProcessArguments(int argc, char **argv);
