#include "playback/nub.h"
