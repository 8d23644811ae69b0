#include "fast_math.h"

#include <cmath>

namespace kest
{
namespace
{
struct Exp2Table
{
    float values[exp2TableSize];

    Exp2Table() noexcept
    {
        for (int i = 0; i < exp2TableSize; ++i)
            values[i] = (float) std::exp2 ((double) i / 128.0 - 16.0);
    }
};
} // namespace

const float* exp2Table() noexcept
{
    static const Exp2Table table;
    return table.values;
}
} // namespace kest
