// Meter internals that tests read. Not for product code.
#pragma once

#include <stdint.h>

#include "playback/voktamp.h"
#include "runtime/dq.h"

extern "C" {

// The channel's rings; null out of range.
DqHandle voktamp_GetSampleJointForTest(voktamp_obj* meter, int32_t channel);
DqHandle voktamp_GetRecordJointForTest(voktamp_obj* meter, int32_t channel);

}  // extern "C"
