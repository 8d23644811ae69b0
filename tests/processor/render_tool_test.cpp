/*
 * Runs the render tool as a child process and checks what it leaves behind: the WAV it writes, its
 * exit status and the text it prints. runRenders puts the tool's path in front of each argument
 * list and hands the whole batch to runTools in one call; the tests pair runs[i] with cases[i], so
 * they rely on results coming back in the order the lines went in. readWav decodes a stereo file
 * into float vectors that the signal measures work on. The RenderTool fixture gives each test its
 * own scratch folder, and path only builds names inside it.
 */
#include "processor/plugin_processor.h"
#include "tests/support/signal_measure.h"
#include "tests/processor/state_test_support.h"
#include "tests/support/state_documents.h"
#include "tests/support/tool_runs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <vector>

// The render tool as a user runs it: arguments in, a WAV file out, read back and measured.
#ifdef KEST_RENDER_TOOL
namespace kest::test
{
namespace
{
// Runs the render tool once per argument list.
std::vector<ToolRun> runRenders (const std::vector<juce::StringArray>& argumentLists)
{
    // Each argument list is taken by value, so inserting the tool's path changes only the copy;
    // the tests still print argumentLists[i] without the path when a run fails.
    std::vector<juce::StringArray> commandLines;
    for (auto args : argumentLists)
    {
        args.insert (0, KEST_RENDER_TOOL);
        commandLines.push_back (args);
    }
    return runTools (commandLines);
}

// A batch of one: the single result is the front of the returned vector.
ToolRun runTool (const juce::StringArray& args) { return runRenders ({ args }).front(); }

// Left at these defaults (rate 0, no samples) when the file cannot be read, so the checks that
// follow fail rather than crash.
struct Wav
{
    double sampleRate = 0.0;
    unsigned int bits = 0;
    bool floatingPoint = false;
    std::vector<float> left, right;
};

Wav readWav (const juce::File& file)
{
    Wav wav;
    juce::WavAudioFormat format;
    // The reader takes ownership of the released stream; the true flag has JUCE delete it if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    // A missing, unreadable or mono file gives the default Wav, whose empty channels fail the size
    // and frequency checks.
    if (reader == nullptr || reader->numChannels != 2)
        return wav;
    wav.sampleRate = reader->sampleRate;
    wav.bits = reader->bitsPerSample;
    wav.floatingPoint = reader->usesFloatingPointData;
    // The length is cast to int, which is ample for the few seconds these renders last.
    juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    wav.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    wav.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    return wav;
}

struct RenderTool : ::testing::Test
{
    TemporaryFolder scratch;
    // Builds a name only; nothing is created until the tool or the test writes the file.
    juce::String path (const char* name) const { return scratch.folder.getChildFile (name).getFullPathName(); }
};

TEST_F (RenderTool, RendersAnA4ThatReadsBackAt440Hz)
{
    // Two renders into the same file, one per output format; the second overwrites the first.
    for (const auto* format : { "24", "float" })
    {
        const auto out = path ("a4.wav");
        // The note is KEY:START:LENGTH:VELOCITY, so key 69 is held from 0 s to 1 s. At 44100 Hz,
        // 1.5 s gives the 66150 samples checked below.
        const auto run = runTool ({ "--note", "69:0.0:1.0:100", "--rate", "44100", "--block", "256", "--seconds", "1.5",
                                    "--format", format, "--out", out });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (out);
        EXPECT_EQ (wav.sampleRate, 44100.0);
        EXPECT_EQ (wav.bits, std::string (format) == "24" ? 24u : 32u);
        EXPECT_EQ (wav.floatingPoint, std::string (format) == "float");
        ASSERT_EQ (wav.left.size(), (size_t) 66150);
        // Samples 8820 to 44100 are 0.2 s to 1.0 s: past the attack and ending at the note-off.
        const double hz = zeroCrossingFrequency (wav.left, 8820, 44100, 44100.0);
        EXPECT_NEAR (centsBetween (hz, 440.0), 0.0, 0.1) << format << ": " << hz << " Hz";
        // The same window must also carry real level, so a frequency read off near-silence cannot
        // pass.
        EXPECT_GT (rms (wav.left, 8820, 44100), 0.05);
        // The note-off at 1 s with the default 0.3 s release: silence by the end.
        EXPECT_EQ (peakAbs (wav.left, 44100 + 44100 / 2 - 2000, wav.left.size()), 0.0f) << format;
    }
}

TEST_F (RenderTool, PlaysAStandardMidiFile)
{
    // Two notes at 120 bpm, 480 ticks per quarter: A3 from beat 0 to beat 1, E5 from beat 2 to beat 3.
    juce::MidiMessageSequence track;
    // 500000 microseconds per quarter is 120 bpm, so 480 ticks is 0.5 s: A3 sounds from 0 to 0.5 s
    // and E5 from 1.0 to 1.5 s.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 57), 480.0);
    track.addEvent (juce::MidiMessage::noteOn (2, 76, (juce::uint8) 100), 960.0);
    track.addEvent (juce::MidiMessage::noteOff (2, 76), 1440.0);
    // Links each note-on to its note-off within the sequence before it is written.
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (track);
    const auto midiPath = path ("two.mid");
    {
        juce::FileOutputStream stream { juce::File (midiPath) };
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (file.writeTo (stream));
    }

    const auto out = path ("two.wav");
    // No --rate or --seconds, so the checks below expect the tool's 48 kHz rate and a length taken
    // from the file.
    const auto run = runTool ({ "--midi", midiPath, "--out", out });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto wav = readWav (out);
    ASSERT_EQ (wav.sampleRate, 48000.0);
    ASSERT_EQ (wav.left.size(), (size_t) (3.5 * 48000.0)); // the last event at 1.5 s, plus 2 s
    // 4800 to 24000 is 0.1 to 0.5 s, inside A3 at 220 Hz; 52800 to 72000 is 1.1 to 1.5 s, inside
    // E5 at 659.255 Hz, the second note played on channel 2.
    EXPECT_NEAR (zeroCrossingFrequency (wav.left, 4800, 24000, 48000.0), 220.0, 0.05);
    EXPECT_NEAR (zeroCrossingFrequency (wav.left, 52800, 72000, 48000.0), 659.255, 0.05);
}

TEST_F (RenderTool, LoadsASavedStateAndSetsParameters)
{
    // A state saved by the processor itself with the first oscillator an octave up.
    const auto statePath = path ("octave.state");
    {
        KestV2AudioProcessor processor;
        auto* octave = processor.parameters.getParameter ("osc1_octave");
        ASSERT_NE (octave, nullptr);
        // setValueNotifyingHost takes a normalised value, so the octave of +1 is converted into
        // the parameter's 0-to-1 range first.
        octave->setValueNotifyingHost (octave->convertTo0to1 (1.0f));
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (juce::File (statePath).replaceWithData (state.getData(), state.getSize()));
    }

    const auto out = path ("octave.wav");
    // The three-field note form, with no velocity, is accepted; A4 an octave up reads as 880 Hz.
    auto run = runTool ({ "--state", statePath, "--note", "69:0:1", "--seconds", "1", "--out", out });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto wav = readWav (out);
    EXPECT_NEAR (zeroCrossingFrequency (wav.left, 9600, 43200, 48000.0), 880.0, 0.05);

    // --set comes after the state and overrides it.
    run = runTool ({ "--state", statePath, "--set", "osc1_octave=-1", "--note", "69:0:1", "--seconds", "1", "--out", out });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    wav = readWav (out);
    // An octave of -1 instead of +1 takes A4 down to 220 Hz, which shows --set won over the state.
    EXPECT_NEAR (zeroCrossingFrequency (wav.left, 9600, 43200, 48000.0), 220.0, 0.05);
}

// --set takes every value of a parameter's range as typed, its two ends included (bounds such as 0.1 that a float
// holds only roughly), and refuses what lies beyond them.
TEST_F (RenderTool, SetTakesBothEndsOfARangeAndNothingBeyond)
{
    struct Case
    {
        const char* id;
        // The two ends of the range, then one value just below the lowest and one just above the
        // highest, all as the user would type them.
        const char *lowest, *highest, *below, *above;
    };
    const Case cases[] = {
        { "filter1_resonance", "0.1", "10", "0.09", "10.01" },
        { "filter2_resonance", "0.1", "10", "0.0999", "10.5" },
        { "filter1_cutoff", "20", "20000", "19.9", "20000.5" },
        { "osc1_octave", "-4", "4", "-5", "5" },
    };
    KestV2AudioProcessor processor;
    std::vector<juce::StringArray> argumentLists;
    const auto out = path ("range.wav");
    for (const Case& c : cases)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        // (the table's ends are the parameter's own)
        EXPECT_EQ (parameter->getNormalisableRange().start, juce::String (c.lowest).getFloatValue()) << c.id;
        EXPECT_EQ (parameter->getNormalisableRange().end, juce::String (c.highest).getFloatValue()) << c.id;
        // Four lines per case, in the order lowest, highest, below, above, which the check below
        // relies on.
        for (const char* value : { c.lowest, c.highest, c.below, c.above })
            argumentLists.push_back ({ "--set", juce::String (c.id) + "=" + value, "--note", "60:0:0.05", "--seconds", "0.1",
                                       "--out", out });
    }
    const auto runs = runRenders (argumentLists);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        // i % 4 < 2 picks the two ends. For example, i = 6 is filter2_resonance at 0.0999, which
        // must be refused.
        const bool inside = i % 4 < 2;
        const auto args = argumentLists[i].joinIntoString (" ");
        if (inside)
            EXPECT_EQ (runs[i].exitCode, 0) << args << "\n" << runs[i].output;
        else
            EXPECT_TRUE (runs[i].exitCode != 0 && runs[i].output.contains ("takes values")) << args << "\n" << runs[i].output;
    }
}

// State files as a hostile disk or a careless user gives them: each is refused with a message and a failing status
// before anything is rendered, in bounded time (a pipe or a device must not block the tool).
TEST_F (RenderTool, RefusesHostileStateFilesWithAMessageAndAFailingStatus)
{
    // Every case gets its own file name, so each file keeps the bytes written for it.
    const auto write = [this] (const char* name, const juce::MemoryBlock& bytes) {
        const auto file = path (name);
        // The framework deletes the file for no bytes at all.
        EXPECT_TRUE (bytes.isEmpty() ? juce::File (file).create().wasOk()
                                     : juce::File (file).replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    // The bytes of the UTF-8 text without a terminating null.
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    const auto octaveUp = juce::String ("<PARAM id=\"osc1_octave\" value=\"1\"/>");
    // 200,000 nested elements in deepText; largeText carries a 4.5-million-character attribute
    // that pushes the document past the size the tool reads.
    const auto deepText = "<KEST_STATE>" + juce::String::repeatedString ("<a>", 200000)
                          + juce::String::repeatedString ("</a>", 200000) + "</KEST_STATE>";
    const auto largeText = "<KEST_STATE note=\"" + juce::String::repeatedString ("x", 4500000) + "\">" + octaveUp
                           + "</KEST_STATE>";

    const auto fifo = path ("fifo.state");
    // A named pipe: opening it for reading blocks until a writer appears, which is the case the
    // timeout guards.
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    const auto zeroLink = path ("zero.state");
    // A link to an endless device, so the tool must not read the file only because its name looks
    // ordinary.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (juce::File (zeroLink), true));
    // A real state from a fresh processor, cut in half for the truncated case.
    const auto saved = [&] {
        KestV2AudioProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }();

    struct Case
    {
        const char* what;
        juce::String file;
        const char* says;
    };
    const Case cases[] = {
        { "200,000 levels deep", write ("deep.xml", text (deepText)), "refuses" },
        { "200,000 levels deep, as a host state", write ("deep.state", wrapStateText (deepText)), "refuses" },
        { "a DOCTYPE", write ("doctype.xml", text ("<?xml version=\"1.0\"?><!DOCTYPE KEST_STATE [<!ENTITY a \"b\">]><KEST_STATE>" + octaveUp + "</KEST_STATE>")), "refuses" },
        { "over the size limit", write ("large.xml", text (largeText)), "larger than the plug-in reads" },
        { "over the size limit, as a host state", write ("large.state", wrapStateText (largeText)), "larger than the plug-in reads" },
        { "a host state cut short", write ("cut.state", juce::MemoryBlock (saved.getData(), saved.getSize() / 2)), "refuses" },
        { "empty", write ("empty.state", {}), "refuses" },
        { "a pipe", fifo, "not a readable regular file" },
        { "a link to /dev/zero", zeroLink, "not a readable regular file" },
        { "/dev/zero", "/dev/zero", "not a readable regular file" },
        { "a folder", scratch.folder.getFullPathName(), "not a readable regular file" },
        { "missing", path ("missing.state"), "not a readable regular file" },
    };

    const auto out = path ("hostile.wav");
    std::vector<juce::StringArray> commandLines;
    for (const auto& c : cases)
        commandLines.push_back ({ "timeout", "60", KEST_RENDER_TOOL, "--state", c.file, "--note", "69:0:1", "--out", out });
    const auto runs = runTools (commandLines);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        EXPECT_NE (runs[i].exitCode, 0);
        EXPECT_NE (runs[i].exitCode, 124) << "timed out";
        EXPECT_TRUE (runs[i].output.contains (cases[i].says)) << runs[i].output;
        // Every run here is refused, so none may leave a file at the shared output path.
        EXPECT_FALSE (juce::File (out).exists());
    }

    // The same document without the damage loads, as text and as a host state.
    const auto good = "<KEST_STATE>" + octaveUp + "</KEST_STATE>";
    // The undamaged document both as plain text and wrapped as a host state; either must render A4
    // an octave up.
    for (const auto& file : { write ("good.xml", text (good)), write ("good.state", wrapStateText (good)) })
    {
        const auto run = runTool ({ "--state", file, "--note", "69:0:1", "--seconds", "1", "--out", out });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NEAR (zeroCrossingFrequency (readWav (out).left, 9600, 43200, 48000.0), 880.0, 0.05);
        // Removes the output, so the next run's file is the only one measured.
        juce::File (out).deleteFile();
    }
}

// Host states of the largest size, in the shapes that cost a reader most: each renders its real state or is refused
// with a message, in bounded time (the quadratic reader took minutes).
TEST_F (RenderTool, StatesOfTheLargestSizeRenderOrAreRefusedInBoundedTimeWhateverTheirShape)
{
    // Each shape gives a label, the state text and whether it is expected to load.
    const auto cases = hostileStates();
    std::vector<juce::StringArray> commandLines;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Each shape gets its own state and output file, so a refused run can be checked for
        // leaving no file while another run wrote one.
        const auto state = scratch.folder.getChildFile ("shape" + juce::String (i) + ".state");
        const auto bytes = wrapStateText (cases[i].text);
        ASSERT_TRUE (state.replaceWithData (bytes.getData(), bytes.getSize()));
        commandLines.push_back ({ "timeout", "60", KEST_RENDER_TOOL, "--state", state.getFullPathName(), "--note", "69:0:1",
                                  "--seconds", "1", "--out", path ("shape") + juce::String (i) + ".wav" });
    }

    const auto runs = runTools (commandLines);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        EXPECT_NE (runs[i].exitCode, 124) << "timed out";
        const juce::File out (path ("shape") + juce::String (i) + ".wav");
        // Shapes that must be refused: a failing status, a message that says so and no output
        // file.
        if (! cases[i].taken)
        {
            EXPECT_NE (runs[i].exitCode, 0);
            EXPECT_TRUE (runs[i].output.contains ("refuses")) << runs[i].output;
            EXPECT_FALSE (out.exists());
            continue;
        }
        EXPECT_EQ (runs[i].exitCode, 0) << runs[i].output;
        // The frequency is measured only after a successful run, so a failed render reports just
        // the status and not a second, unrelated failure.
        if (runs[i].exitCode == 0)
            EXPECT_NEAR (zeroCrossingFrequency (readWav (out).left, 9600, 43200, 48000.0), 880.0, 0.05);
    }
}

TEST_F (RenderTool, RefusesBadArgumentsWithAMessage)
{
    const auto out = path ("bad.wav");
    const auto missing = path ("missing.mid");
    const auto notState = path ("not-a-state.bin");
    // Readable text that is no state, so the tool must refuse it by its content.
    juce::File (notState).replaceWithText ("hello");

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    // Each line breaks one thing, whether a missing value, an out-of-range field, an unknown flag
    // or parameter, or an unreadable file, and names the words the tool's message must contain.
    const Case cases[] = {
        { { "--note", "69:0:1" }, "no output file" },
        { { "--out", out }, "nothing to play" },
        { { "--note", "128:0:1", "--out", out }, "0..127" },
        { { "--note", "69:0", "--out", out }, "KEY:START:LENGTH" },
        { { "--note", "69:-1:1", "--out", out }, "start" },
        { { "--note", "69:0:0", "--out", out }, "length" },
        { { "--note", "69:0:1:0", "--out", out }, "velocity" },
        { { "--note", "69:0:1", "--rate", "fast", "--out", out }, "--rate" },
        { { "--note", "69:0:1", "--block", "0", "--out", out }, "--block" },
        { { "--note", "69:0:1", "--seconds", "-2", "--out", out }, "--seconds" },
        { { "--note", "69:0:1", "--format", "16", "--out", out }, "--format" },
        { { "--note", "69:0:1", "--out" }, "needs a value" },
        { { "--note", "69:0:1", "--loud", "--out", out }, "unknown argument" },
        { { "--note", "69:0:1", "--set", "no_such_parameter=1", "--out", out }, "unknown parameter" },
        { { "--note", "69:0:1", "--set", "osc1_octave=9", "--out", out }, "takes values" },
        { { "--midi", missing, "--out", out }, "cannot open" },
        { { "--state", notState, "--note", "69:0:1", "--out", out }, "not a Kest V2 state" },
    };
    std::vector<juce::StringArray> argumentLists;
    for (const auto& c : cases)
        argumentLists.push_back (c.args);
    const auto runs = runRenders (argumentLists);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& run = runs[i];
        EXPECT_NE (run.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.says)) << c.args.joinIntoString (" ") << "\n" << run.output;
        // No case may write the output file, since each is refused before rendering.
        EXPECT_FALSE (juce::File (out).exists()) << c.args.joinIntoString (" ");
    }

    // Help is the one run here that must succeed, and its output must show the usage line.
    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("Usage: kest_render"));
}
} // namespace
} // namespace kest::test
#endif
