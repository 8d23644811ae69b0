#pragma once

#include <cstdint>

// The types an effect slot can take. A slot's type choice stores the code, so the order is part of the file format:
// append only, never reorder or remove.
namespace kest
{
enum EffectType : std::int32_t
{
    effectDelay = 0,
    effectReverb = 1,
    effectPhaser = 2,
    effectChorus = 3
};

inline constexpr int effectTypeCount = 4;

struct EffectTypeRow
{
    EffectType type;
    const char* caption; // the choice text
};

// One row per type, in code order.
inline constexpr EffectTypeRow effectTypeTable[effectTypeCount] = {
    { effectDelay, "Delay" },
    { effectReverb, "Reverb" },
    { effectPhaser, "Phaser" },
    { effectChorus, "Chorus" },
};

namespace detail
{
constexpr bool effectTypeTableInCodeOrder() noexcept
{
    for (int i = 0; i < effectTypeCount; ++i)
        if (effectTypeTable[i].type != i)
            return false;
    return true;
}
} // namespace detail
static_assert (detail::effectTypeTableInCodeOrder(), "the effect type table is out of code order");
} // namespace kest
