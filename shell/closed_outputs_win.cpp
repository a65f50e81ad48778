#include "closed_outputs.h"

// Windows has no signal for a write to a closed pipe; the write just fails.
void SurviveClosedOutputs() {}
