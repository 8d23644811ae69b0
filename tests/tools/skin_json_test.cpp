/*
 * Checks the default skin file committed under the resources folder byte for byte (size, line
 * endings, ASCII only, SHA-256) and by structure (member counts and a few key values). It also
 * runs the generator tool as a child process, once to show it rewrites exactly the committed bytes
 * on every run and once to show it exits with 1 when the target folder is missing. All of it
 * compiles only when KEST_SKIN_JSON_TOOL names the tool.
 */
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// The default skin as committed in resources/ and as the generator writes it again.
#ifdef KEST_SKIN_JSON_TOOL
namespace kest::test
{
namespace
{
juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::String sha256Of (const juce::File& file)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "sha256sum", "-b", file.getFullPathName() }))
        return {};
    // sha256sum prints the hex digest, a space and then the file name, so the text before the
    // first space is the digest alone; an empty string results when the tool cannot start, and the
    // comparison then fails.
    return process.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false);
}

// Runs the generator as a user would; returns its exit code, or -1 when it did not start or finish.
int runGenerator (const juce::File& out)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { KEST_SKIN_JSON_TOOL, out.getFullPathName() }))
        return -1;
    // Reading the output until it closes keeps the generator from stalling on a full pipe while
    // the wait below runs.
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) ? (int) process.getExitCode() : -1;
}

const juce::File committedSkin = juce::File (KEST_RESOURCES_DIR).getChildFile ("KestSkin.json");

int memberCount (const juce::var& object)
{
    auto* dynamic = object.getDynamicObject();
    // A non-object, such as the void var of a missing key, gives -1 rather than 0, so an absent
    // section fails its count instead of passing as empty.
    return dynamic == nullptr ? -1 : dynamic->getProperties().size();
}

TEST (DefaultSkin, CommittedFileIsTheExactText)
{
    const auto bytes = readBytes (committedSkin);
    ASSERT_EQ (bytes.getSize(), (size_t) 22032);

    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    int crlfs = 0, bareLineEnds = 0, nonAscii = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        nonAscii += data[i] >= 0x80 ? 1 : 0;
        // The bound check makes a '\r' in the last byte count as a bare line end instead of
        // reading past the buffer.
        const bool crlf = data[i] == '\r' && i + 1 < bytes.getSize() && data[i + 1] == '\n';
        crlfs += crlf ? 1 : 0;
        // A '\n' counts as bare unless a '\r' comes before it, and a '\r' counts as bare unless a
        // '\n' follows it. For "a\r\nb\n", crlfs is 1 and bareLineEnds is 1, from the final '\n'.
        bareLineEnds += (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) || (data[i] == '\r' && ! crlf) ? 1 : 0;
    }
    EXPECT_EQ (nonAscii, 0);
    EXPECT_EQ (crlfs, 1139);
    EXPECT_EQ (bareLineEnds, 0);
    EXPECT_EQ (bytes.toString().getLastCharacters (3), "}\r\n");
    EXPECT_EQ (sha256Of (committedSkin), "e700392b65cb18b89d5be50c26847d8abfd9f168571e5b1d744de4d685b5ae77");
}

TEST (DefaultSkin, HoldsEverySectionControlAndRole)
{
    const auto skin = juce::JSON::parse (committedSkin.loadFileAsString());
    ASSERT_TRUE (skin.isObject());

    struct Count
    {
        juce::var object;
        const char* what;
        int expected;
    };
    const Count counts[] = {
        { skin["sections"], "sections", 10 },
        { skin["compactSections"]["tab0"], "compactSections.tab0", 4 },
        { skin["compactSections"]["tab1"], "compactSections.tab1", 5 },
        { skin["controls"], "controls", 81 },
        { skin["compactControls"]["tab0"], "compactControls.tab0", 72 },
        { skin["compactControls"]["tab1"], "compactControls.tab1", 1 },
        { skin["themes"]["Dark Neon"], "Dark Neon", 22 },
        { skin["themes"]["Slate Contrast"], "Slate Contrast", 22 },
        { skin["themes"]["Studio Light"], "Studio Light", 23 },
    };
    for (const auto& count : counts)
        EXPECT_EQ (memberCount (count.object), count.expected) << count.what;

    EXPECT_EQ ((int) skin["version"], 5);
    EXPECT_EQ ((int) skin["canvasWidth"], 1176);
    EXPECT_EQ ((int) skin["canvasHeight"], 1096);
    EXPECT_EQ ((int) skin["compactCanvasHeight"], 664);
    EXPECT_EQ (skin["themes"]["Studio Light"]["screenBackground"].toString(), "ffe2ede7");
    EXPECT_EQ ((int) skin["compactControls"]["tab1"]["matrix.routes"]["height"], 408);
}

TEST (DefaultSkin, GeneratorWritesTheCommittedBytesEveryRun)
{
    // Two fresh outputs must both equal the committed file, which shows the bytes do not vary from
    // run to run.
    const juce::TemporaryFile first (".json"), second (".json");
    ASSERT_EQ (runGenerator (first.getFile()), 0);
    ASSERT_EQ (runGenerator (second.getFile()), 0);

    const auto committed = readBytes (committedSkin);
    EXPECT_TRUE (readBytes (first.getFile()) == committed);
    EXPECT_TRUE (readBytes (second.getFile()) == committed);
}

TEST (DefaultSkin, GeneratorRefusesAFolderItCannotWriteInto)
{
    const juce::TemporaryFile folder;
    // Nothing here creates the "missing" folder, so the generator has no folder to write into.
    EXPECT_EQ (runGenerator (folder.getFile().getChildFile ("missing").getChildFile ("KestSkin.json")), 1);
}
} // namespace
} // namespace kest::test
#endif
