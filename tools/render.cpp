// kest_render: plays notes through the synthesizer offline and writes what it hears to a WAV file.
//
// The processor runs exactly as in a host: prepared for one sample rate and block size, fed blocks with their
// MIDI events at sample positions, with wavetable rebuilds done between blocks where a host's message thread
// would do them. Useful for listening, for measuring and for comparing builds.

#include "platform/regular_file.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_xml.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Exit status for refused arguments, including an unknown parameter id or an out-of-range value
// from --set. Status 1 covers files that cannot be read or written, a state the processor refuses,
// and output holding non-finite samples.
constexpr int exitBadArguments = 2;
constexpr int exitFailure = 1;

// The framework's binary XML wrapper that hosts store: "VC2!", the text length, the text, a zero byte.
constexpr juce::uint32 hostStateMagic = 0x21324356;

// Printed to standard output for --help, and to standard error after the message of any
// ArgumentError.
const char* const usageText =
    R"(Usage: kest_render --out FILE.wav [options]

Renders notes through Kest V2 and writes a stereo WAV file.

What to play (at least one of):
  --note KEY:START:LENGTH[:VELOCITY]
                      a note: MIDI key 0..127, start and length in seconds, velocity 1..127
                      (default 100); repeat for more notes. Example: --note 69:0:1.5:100
  --midi FILE.mid     a standard MIDI file; its events on every track and channel are played

Options:
  --out FILE.wav      the file to write (required)
  --state FILE        a saved plug-in state (the bytes a host stores) or a state/preset XML document,
                      loaded before playing; read as the plug-in reads it (a regular file of at most
                      4 MiB), and one it refuses ends the tool with an error
  --set ID=VALUE      sets a parameter to a plain value in its own units (e.g. --set amp_release=0.05);
                      repeatable, applied after --state
  --rate HZ           sample rate, 8000..384000 (default 48000)
  --block N           block size in samples, 1..65536 (default 512)
  --seconds S         length of the file in seconds (default: the last event plus 2 seconds)
  --format F          24 for 24-bit integer samples (default) or float for 32-bit float samples
  --help              shows this text
)";

// One --note as parsed. parseNote requires the first three fields, so only the velocity can keep
// its default here.
struct NoteSpec
{
    int key = 69;
    double start = 0.0;
    double length = 1.0;
    int velocity = 100;
};

// Everything the command line sets, with the defaults the usage text lists. seconds stays empty
// unless --seconds is given, so render can size the file from the events instead.
struct Options
{
    juce::String out;
    juce::String stateFile;
    juce::String midiFile;
    std::vector<NoteSpec> notes;
    // Kept in command-line order and applied in that order, so an id given twice ends with its
    // last value.
    std::vector<std::pair<juce::String, double>> settings;
    double rate = 48000.0;
    int block = 512;
    std::optional<double> seconds;
    bool floatSamples = false;
    bool help = false;
};

// Thrown by the parsers and caught only in main, which prints the message and the usage text and
// exits with exitBadArguments.
struct ArgumentError
{
    juce::String message;
};

// Accepts only text that strtod consumes to the very end after trimming, and refuses infinities
// and NaN. So "1.5" passes, while "1.5s", "inf" and an empty string fail. value may already be
// overwritten when false comes back.
bool parseNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    const std::string s = t.toStdString();
    char* end = nullptr;
    value = std::strtod (s.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

// Takes a whole number written in any form strtod reads, so "64", "64.0" and "6.4e1" all give 64,
// while "64.5" fails. The 1e9 bound keeps the cast to int in range.
bool parseInteger (const juce::String& text, int& value)
{
    double d = 0.0;
    if (! parseNumber (text, d) || d != std::floor (d) || std::fabs (d) > 1.0e9)
        return false;
    value = (int) d;
    return true;
}

NoteSpec parseNote (const juce::String& text)
{
    const auto fields = juce::StringArray::fromTokens (text, ":", "");
    // Builds the exception to throw, quoting the whole argument and the expected form, so each
    // check below needs only its own reason.
    const auto bad = [&text] (const juce::String& why)
    { return ArgumentError { "bad --note \"" + text + "\": " + why + " (expected KEY:START:LENGTH[:VELOCITY])" }; };
    if (fields.size() < 3 || fields.size() > 4)
        throw bad ("wrong number of fields");

    NoteSpec n;
    if (! parseInteger (fields[0], n.key) || n.key < 0 || n.key > 127)
        throw bad ("the key must be a whole number 0..127");
    if (! parseNumber (fields[1], n.start) || n.start < 0.0)
        throw bad ("the start must be a number of seconds >= 0");
    if (! parseNumber (fields[2], n.length) || n.length <= 0.0)
        throw bad ("the length must be a number of seconds > 0");
    // The velocity is checked only when a fourth field exists. Otherwise the default of 100 stays.
    if (fields.size() == 4 && (! parseInteger (fields[3], n.velocity) || n.velocity < 1 || n.velocity > 127))
        throw bad ("the velocity must be a whole number 1..127");
    return n;
}

// Options may come in any order. A single-valued option given twice keeps its last value. The
// checks for an output file and for something to play run after the loop, and are skipped when
// help was asked for, so "--help" alone succeeds.
Options parseArguments (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances i past the value so the loop does not read it again as an option. As the last
        // argument, "--out" throws "--out needs a value". A following "--note" would itself be
        // taken as the value.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw ArgumentError { arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--state")
            o.stateFile = value();
        else if (arg == "--midi")
            o.midiFile = value();
        else if (arg == "--note")
            o.notes.push_back (parseNote (value()));
        else if (arg == "--set")
        {
            const auto text = value();
            double v = 0.0;
            // The id is the trimmed text before the first "=", and the number is everything after
            // it. "amp_release=0.05" gives amp_release and 0.05, "=3" has an empty id, and "a=b=1"
            // fails because "b=1" is not a number.
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! text.containsChar ('=') || id.isEmpty() || ! parseNumber (text.fromFirstOccurrenceOf ("=", false, false), v))
                throw ArgumentError { "bad --set \"" + text + "\" (expected ID=VALUE with a number)" };
            o.settings.emplace_back (id, v);
        }
        else if (arg == "--rate")
        {
            if (! parseNumber (value(), o.rate) || o.rate < 8000.0 || o.rate > 384000.0)
                throw ArgumentError { "--rate must be a sample rate in hertz, 8000..384000" };
        }
        else if (arg == "--block")
        {
            if (! parseInteger (value(), o.block) || o.block < 1 || o.block > 65536)
                throw ArgumentError { "--block must be a whole number of samples, 1..65536" };
        }
        else if (arg == "--seconds")
        {
            double s = 0.0;
            if (! parseNumber (value(), s) || s <= 0.0 || s > 3600.0)
                throw ArgumentError { "--seconds must be a number of seconds, above 0 and at most 3600" };
            o.seconds = s;
        }
        else if (arg == "--format")
        {
            const auto f = value();
            if (f == "24")
                o.floatSamples = false;
            else if (f == "float")
                o.floatSamples = true;
            else
                throw ArgumentError { "--format must be 24 or float, not \"" + f + "\"" };
        }
        else
            throw ArgumentError { "unknown argument \"" + arg + "\"" };
    }

    if (o.help)
        return o;
    if (o.out.isEmpty())
        throw ArgumentError { "no output file: give --out FILE.wav" };
    if (o.notes.empty() && o.midiFile.isEmpty())
        throw ArgumentError { "nothing to play: give --note or --midi" };
    return o;
}

// Every event to play, time-stamped in seconds.
struct TimedEvent
{
    // Seconds from the start of the render, before conversion to a sample position in render.
    double seconds;
    juce::MidiMessage message;
};

// Each note becomes a note-on and a note-off on channel 1. With 69:0:1.5:100, the note-on is at 0
// s with velocity 100 and the note-off at 1.5 s. The list is not sorted here; render sorts it.
std::vector<TimedEvent> eventsFromNotes (const std::vector<NoteSpec>& notes)
{
    std::vector<TimedEvent> events;
    for (const auto& n : notes)
    {
        events.push_back ({ n.start, juce::MidiMessage::noteOn (1, n.key, (juce::uint8) n.velocity) });
        events.push_back ({ n.start + n.length, juce::MidiMessage::noteOff (1, n.key) });
    }
    return events;
}

// On failure the error text is set and the list is empty. render tests the error text, not the
// list, because a readable file may hold no playable events.
std::vector<TimedEvent> eventsFromMidiFile (const juce::File& file, juce::String& error)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
    {
        error = "cannot open the MIDI file " + file.getFullPathName();
        return {};
    }
    juce::MidiFile midi;
    if (! midi.readFrom (stream))
    {
        error = "not a standard MIDI file: " + file.getFullPathName();
        return {};
    }
    // SMPTE-timed files carry negative time formats; JUCE converts those as well.
    midi.convertTimestampTicksToSeconds();

    std::vector<TimedEvent> events;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& m = holder->message;
            // Meta events such as tempo, text and end of track are dropped. So are events with a
            // negative or non-finite time, which keeps the sample positions computed in render
            // finite and at or after zero. Every track's events are merged into one list.
            if (m.isMetaEvent() || m.getTimeStamp() < 0.0 || ! std::isfinite (m.getTimeStamp()))
                continue;
            events.push_back ({ m.getTimeStamp(), m });
        }
    return events;
}

bool loadState (kest::KestV2AudioProcessor& processor, const juce::File& file, juce::String& error)
{
    // Read as the plug-in reads what a host gives it: a regular file only (a pipe or a device never blocks the
    // tool), no more than the largest state the plug-in takes, and through the processor's own gate.
    const auto largest = kest::KestV2AudioProcessor::largestStateBytes();
    juce::MemoryBlock bytes;
    if (! kest::readRegularFile (file, largest, bytes))
    {
        error = "cannot read the state file (not a readable regular file): " + file.getFullPathName();
        return false;
    }
    // Refuses anything beyond the limit the processor takes, so restoreState never sees more than
    // largestStateBytes of input.
    if (bytes.getSize() > largest)
    {
        error = "the state file is larger than the plug-in reads (" + juce::String ((juce::int64) largest)
                + " bytes): " + file.getFullPathName();
        return false;
    }

    // A host's saved bytes go to the processor as they are; a document as text (a preset file) in the same
    // wrapper the host would use.
    juce::MemoryBlock state;
    // The first four bytes are read little-endian and compared with the wrapper's magic. A file
    // shorter than four bytes, or one not starting with the magic, is treated as document text and
    // wrapped below.
    if (bytes.getSize() >= 4 && juce::ByteOrder::littleEndianInt (bytes.getData()) == hostStateMagic)
    {
        state = bytes;
    }
    else
    {
        // MemoryOutputStream writes its ints little-endian, matching the comparison above. The
        // length counts the text only, not the zero byte written after it.
        juce::MemoryOutputStream out (state, false);
        out.writeInt ((int) hostStateMagic);
        out.writeInt ((int) bytes.getSize());
        out.write (bytes.getData(), bytes.getSize());
        out.writeByte (0);
    }

    // Any refusal from the processor ends the tool. Settings are never applied over a state that
    // did not load.
    if (! processor.restoreState (state.getData(), (int) state.getSize()))
    {
        error = "not a Kest V2 state, or one the plug-in refuses (damaged, nested too deep, with a DOCTYPE, too many parameter ids or "
                "character references, or over " + juce::String ((juce::int64) kest::maxStateTextBytes)
                + " bytes of text): " + file.getFullPathName();
        return false;
    }
    return true;
}

// Applies the settings in command-line order and stops at the first that fails. Earlier settings
// have already reached the processor by then, but render exits anyway.
bool applySettings (kest::KestV2AudioProcessor& processor, const Options& o, juce::String& error)
{
    for (const auto& [id, value] : o.settings)
    {
        // The cast is needed for the normalisable range. An id with no parameter, or one that is
        // not a ranged parameter, is reported as unknown.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
        if (parameter == nullptr)
        {
            error = "unknown parameter \"" + id + "\"";
            return false;
        }
        const auto range = parameter->getNormalisableRange();
        // The bounds are floats: a value typed as its bound ("0.1") is that float, not the double a shade beyond it.
        // (Written so that NaN is refused too.)
        const float asStored = (float) value;
        if (! (asStored >= range.start && asStored <= range.end))
        {
            error = "parameter \"" + id + "\" takes values " + juce::String (range.start) + ".." + juce::String (range.end)
                    + ", not " + juce::String (value);
            return false;
        }
        // The plain value is mapped through the parameter's own range, including any skew, to the
        // 0..1 value the parameter stores.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    }
    return true;
}

// The steps run in this order: build and sort the events, fix the length, create the processor and
// load the state and settings, prepare it, open the writer, render block by block, then release.
// The return value is main's exit status.
int render (const Options& o)
{
    juce::String error;
    std::vector<TimedEvent> events = eventsFromNotes (o.notes);
    if (o.midiFile.isNotEmpty())
    {
        auto fromFile = eventsFromMidiFile (juce::File::getCurrentWorkingDirectory().getChildFile (o.midiFile), error);
        if (error.isNotEmpty())
        {
            std::cerr << "kest_render: " << error << "\n";
            return exitFailure;
        }
        events.insert (events.end(), fromFile.begin(), fromFile.end());
    }
    // The stable sort keeps the input order among equal times. Notes come before MIDI-file events
    // at the same instant. If one note ends at 1.0 s where a later-listed note starts, the
    // note-off stays first.
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });

    double lastEvent = 0.0;
    for (const auto& e : events)
        lastEvent = std::max (lastEvent, e.seconds);
    // With a single note 69:0:1.5, the last event is at 1.5 s, giving 3.5 s. At 48000 Hz that is
    // 168000 samples.
    const double seconds = o.seconds.value_or (lastEvent + 2.0);
    const auto totalSamples = (juce::int64) std::llround (seconds * o.rate);

    auto processor = std::make_unique<kest::KestV2AudioProcessor>();
    if (o.stateFile.isNotEmpty()
        && ! loadState (*processor, juce::File::getCurrentWorkingDirectory().getChildFile (o.stateFile), error))
    {
        std::cerr << "kest_render: " << error << "\n";
        return exitFailure;
    }
    if (! applySettings (*processor, o, error))
    {
        std::cerr << "kest_render: " << error << "\n";
        return exitBadArguments;
    }

    // Prepared after the state and settings, so the wavetables are built for them right away.
    processor->setPlayConfigDetails (0, 2, o.rate, o.block);
    processor->prepareToPlay (o.rate, o.block);

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (o.out);
    // FileOutputStream writes after any existing content, so an old file is removed first to get a
    // file holding only this render.
    outFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (outFile);
    if (! stream->openedOk())
    {
        std::cerr << "kest_render: cannot write " << outFile.getFullPathName() << "\n";
        return exitFailure;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), o.rate, 2, o.floatSamples ? 32 : 24, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "kest_render: the WAV writer refused " << o.rate << " Hz\n";
        return exitFailure;
    }
    // Until this point, a failed writer left the stream owned by the unique_ptr, which freed it on
    // return.
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer (2, o.block);
    juce::MidiBuffer midi;
    size_t next = 0;
    bool finite = true;
    // The last block may be short. For 168000 samples in blocks of 512, there are 328 full blocks
    // covering 167936 samples, then one block of 64.
    for (juce::int64 done = 0; done < totalSamples; done += o.block)
    {
        const int n = (int) std::min<juce::int64> (o.block, totalSamples - done);
        midi.clear();
        // An event belongs to the block holding its first sample at or after its time.
        while (next < events.size())
        {
            // The tiny subtraction keeps a product that lands a hair above a whole sample on that
            // sample. 1.5 s at 48000 Hz gives 72000, which falls in the block starting at 71680
            // with offset 320. The events are sorted, so the first one past the block ends the
            // search.
            const auto at = (juce::int64) std::ceil (events[next].seconds * o.rate - 1.0e-9);
            if (at >= done + n)
                break;
            midi.addEvent (events[next].message, (int) std::max<juce::int64> (0, at - done));
            ++next;
        }

        // Keeps the allocation and only changes the length the processor sees, so the short last
        // block costs no reallocation.
        buffer.setSize (2, n, false, false, true);
        processor->processBlock (buffer, midi);
        // Every sample is checked, but the file is still written in full. A non-finite sample only
        // changes the exit status at the end.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                finite = finite && std::isfinite (buffer.getSample (c, i));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
        {
            std::cerr << "kest_render: writing " << outFile.getFullPathName() << " failed\n";
            return exitFailure;
        }
        // What a host's message thread would do between blocks: build the wavetables a block asked for.
        processor->handleUpdateNowIfNeeded();
    }
    // Resetting the writer completes the WAV header and closes the file before the summary is
    // printed.
    processor->releaseResources();
    writer.reset();

    std::cout << "kest_render: wrote " << outFile.getFullPathName() << " (" << totalSamples << " samples at " << o.rate
              << " Hz, " << (o.floatSamples ? "32-bit float" : "24-bit") << ", block " << o.block << ")\n";
    if (! finite)
    {
        std::cerr << "kest_render: the output held samples that are not finite\n";
        return exitFailure;
    }
    return 0;
}
} // namespace

// A parse error exits with status 2 and help exits with 0, both before the framework is
// initialised.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    try
    {
        options = parseArguments (args);
    }
    catch (const ArgumentError& e)
    {
        std::cerr << "kest_render: " << e.message << "\n\n" << usageText;
        return exitBadArguments;
    }
    if (options.help)
    {
        std::cout << usageText;
        return 0;
    }

    // The parameter tree and the asynchronous wavetable builds expect a message manager; no window is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    return render (options);
}
