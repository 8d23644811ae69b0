#include "clap/clap_state.h"

#include "clap/clap_message_loop.h"
#include "clap/clap_parameter_bridge.h"
#include "processor/state/state_blob.h"

namespace kest::clap
{

bool writeWholeStream (const OutputStream& stream, const void* data, std::size_t size)
{
    if (stream.write == nullptr || (data == nullptr && size > 0))
        return false;

    const auto* bytes = static_cast<const char*> (data);
    std::size_t written = 0;
    while (written < size)
    {
        const auto n = stream.write (&stream, bytes + written, static_cast<std::uint64_t> (size - written));
        if (n <= 0 || static_cast<std::uint64_t> (n) > size - written)
            return false;
        written += static_cast<std::size_t> (n);
    }
    return true;
}

bool readWholeStream (const InputStream& stream, juce::MemoryBlock& data)
{
    if (stream.read == nullptr)
        return false;

    data.reset();
    char chunk[4096];
    for (;;)
    {
        const auto n = stream.read (&stream, chunk, sizeof (chunk));
        if (n == 0)
            return true;
        if (n < 0 || static_cast<std::uint64_t> (n) > sizeof (chunk) || data.getSize() + static_cast<std::size_t> (n) > largestState)
            return false;
        data.append (chunk, static_cast<std::size_t> (n));
    }
}

bool looksLikeOurState (const void* data, std::size_t size)
{
    // The processor's own reading of a state, so what passes here is what it takes.
    return size <= largestState && stateBlob::readTree (data, size).isValid();
}

bool saveProcessorState (juce::AudioProcessor& processor, const OutputStream& stream)
{
    juce::MemoryBlock data;
    {
        MessageLoop::ScopedAccess access;
        processor.getStateInformation (data);
    }
    return writeWholeStream (stream, data.getData(), data.getSize());
}

bool loadProcessorState (juce::AudioProcessor& processor, const InputStream& stream)
{
    juce::MemoryBlock data;
    if (! readWholeStream (stream, data) || ! looksLikeOurState (data.getData(), data.getSize()))
        return false;

    // Nothing is reported back: no value event and no rescan, which a host takes for a change of the plug-in's
    // own, so a project that has just opened would count as edited.
    MessageLoop::ScopedAccess access;
    const ParameterBridge::ScopedHostChange fromHost;
    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    return true;
}
} // namespace kest::clap
