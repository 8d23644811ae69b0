#pragma once

#include "dsp/simd/denormals.h"

namespace kest::test
{
// What processBlock does for every block: flush-to-zero and denormals-are-zero, restored on scope exit. Tests
// that call the engine directly set it themselves so decaying tails behave as they do in the plug-in.
using FlushDenormals = ScopedFlushDenormals;
} // namespace kest::test
