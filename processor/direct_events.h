#pragma once

#include <cstdint>

namespace kest
{
// The header every direct (CLAP) event starts with. Field order and widths follow the public CLAP ABI, so the
// CLAP layer can hand the host's event pointer straight through.
struct DirectEventHeader
{
    std::uint32_t size;
    std::uint32_t time;
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

// What the processor offers a plug-in format that can deliver note events and per-note expressions directly,
// without going through MIDI. The CLAP layer talks to the processor only through this.
class DirectEventCapabilities
{
public:
    virtual ~DirectEventCapabilities() = default;
    virtual bool supportsNoteExpressions() const { return true; }
    virtual bool supportsDirectEvent (std::uint16_t spaceId, std::uint16_t type) = 0;
    virtual void handleDirectEvent (const DirectEventHeader& event, int sampleOffset) = 0;
};
} // namespace kest
