#pragma once

#include <cstring>
#include <vector>

namespace kest
{
// What a polling widget last drew from: the values its picture depends on. A tick that finds them all as
// they were has nothing new to show and can skip its repaint, so an idle editor costs next to nothing. Values are
// compared bit for bit, so a NaN that stays NaN is no change.
class DisplaySignature
{
public:
    // Returns whether the values differ from those of the last call (always true on the first), and keeps them.
    bool changed (const std::vector<float>& values)
    {
        const bool same = values.size() == last.size()
                       && std::memcmp (values.data(), last.data(), values.size() * sizeof (float)) == 0;
        if (! same)
            last = values;
        return ! same;
    }

    // The next call reports a change whatever it finds (after a repaint asked for elsewhere, say).
    void forget() { last.clear(); }

private:
    std::vector<float> last;
};
} // namespace kest
