// A standard output or error whose reader has gone (a desktop launcher, a log pipe that ended)
// must not end the host: writes to it fail quietly instead.
#pragma once

// Called first thing in main, before anything is written.
void SurviveClosedOutputs();
