#pragma once

// For tests only: the voice stages' private steps, reached from outside the group run so that a test can hold each
// against the plain form it must equal. Nothing in the engine or above it includes this header.
namespace kest
{
// fastExp2 of four values at once, as the pitch ramps take it (each lane the same bits as fastExp2).
void exp2LanesOf (const float x[4], float out[4]) noexcept;
} // namespace kest
