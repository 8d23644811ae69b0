#pragma once

#include <cstdint>

namespace kest
{
// Reads a change counter on the first tick and every sixth after it, and tells whether it moved since the
// last reading, so costly work that follows a change runs at most every sixth tick and only after a change.
class RevisionPoll
{
public:
    static constexpr int ticksPerLook = 6;

    template <typename ReadRevision>
    bool tick (ReadRevision&& readRevision)
    {
        if (--countdown > 0)
            return false;
        countdown = ticksPerLook;
        const std::int64_t revision = readRevision();
        if (revision == lastRevision)
            return false;
        lastRevision = revision;
        return true;
    }

private:
    int countdown = 0;
    std::int64_t lastRevision = -1;
};
} // namespace kest
