/*
 * Checks the table of compiled resources against its rules: entry 0 is the skin, the presets
 * follow in strict byte order of file name, and each entry is found by an identifier derived from
 * its file name. Each entry's data ends in a zero byte past its reported size and holds no zero
 * byte inside. Lookups by anything but an identifier find nothing. The last test checks that every
 * compiled preset is listed by the processor's manager under its Factory name and loads.
 */
#include "presets/factory_presets.h"
#include "presets/preset_manager.h"
#include "processor/plugin_processor.h"
#include "tests/presets/preset_test_support.h"

#include <BinaryData.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The resources compiled into every build: the default skin and the factory presets, found by identifier.
namespace kest::test
{
namespace
{
// The identifier a file name is found by: spaces and dots become "_", anything but ASCII letters, digits and "_"
// goes, and a leading digit gets "_" in front.
std::string identifierFor (const std::string& fileName)
{
    // "80s & FM__Comb Lead.xml" gives "80s__FM__Comb_Lead_xml", because each blank and dot becomes
    // "_" and "&" is dropped. The leading 8 then gets "_" in front, which matches the case at 356.
    std::string id;
    for (char c : fileName)
    {
        if (c == ' ' || c == '.')
            id += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            id += c;
    }
    // The emptiness check keeps id[0] from being read when every character was dropped.
    if (! id.empty() && id[0] >= '0' && id[0] <= '9')
        id.insert (id.begin(), '_');
    return id;
}

int entryCount()
{
    return BinaryData::namedResourceListSize;
}
} // namespace

TEST (ResourceTable, EveryEntryIsFoundByItsIdentifierAndEndsInAZeroByte)
{
    // 146 entries are the skin plus the 145 presets counted at 406.
    ASSERT_EQ (entryCount(), 146);
    EXPECT_STREQ (BinaryData::originalFilenames[0], "KestSkin.json");

    for (int i = 0; i < entryCount(); ++i)
    {
        const std::string fileName = BinaryData::originalFilenames[i];
        SCOPED_TRACE (fileName);
        EXPECT_EQ (BinaryData::namedResourceList[i], identifierFor (fileName));
        // Order is checked only from the pair (1, 2) on, so the skin is not compared with the
        // first preset. Because strcmp must be negative, a duplicate name also fails.
        if (i > 1)
        {
            EXPECT_LT (std::strcmp (BinaryData::originalFilenames[i - 1], fileName.c_str()), 0) << "byte order";
        }

        int size = -1;
        const char* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        ASSERT_NE (bytes, nullptr);
        ASSERT_GT (size, 0);
        // Reading bytes[size] relies on a terminator one past the reported length.
        EXPECT_EQ (bytes[size], '\0');
        EXPECT_EQ (std::memchr (bytes, 0, static_cast<size_t> (size)), nullptr) << "no zero byte inside";

        if (i > 0)
        {
            const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes, size));
            ASSERT_NE (xml, nullptr);
            EXPECT_TRUE (xml->hasTagName ("KEST_STATE"));
        }
    }
}

TEST (ResourceTable, LookUpsByOtherTextsFindNothing)
{
    struct Case
    {
        const char* identifier;
        // A size of -1 fixes no length; the bytes must still equal the committed file.
        int size; // 0: not found
        const char* fileName;
    };
    // A null identifier, an empty one and a plain file name must all come back as null with size
    // 0.
    const Case cases[] = {
        { nullptr, 0, nullptr },
        { "", 0, nullptr },
        { "KestSkin.json", 0, nullptr },
        { "KestSkin_json", 22032, "KestSkin.json" },
        { "Keys__Crystal_Stage_Piano_xml", -1, "Keys__Crystal Stage Piano.xml" },
        { "_80s__FM__Comb_Lead_xml", -1, "80s & FM__Comb Lead.xml" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identifier == nullptr ? "null" : c.identifier);
        // Starting at -1 shows that a failed lookup writes 0 itself.
        int size = -1;
        const char* bytes = BinaryData::getNamedResource (c.identifier, size);
        if (c.fileName == nullptr)
        {
            EXPECT_EQ (bytes, nullptr);
            EXPECT_EQ (size, 0);
            continue;
        }
        ASSERT_NE (bytes, nullptr);
        if (c.size > 0)
        {
            EXPECT_EQ (size, c.size);
        }

        const auto file = juce::File (KEST_RESOURCES_DIR).getChildFile (c.fileName);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        EXPECT_EQ (juce::MemoryBlock (bytes, static_cast<size_t> (size)), onDisk) << "the committed file's bytes";
    }
}

TEST (ResourceTable, EveryFactoryPresetIsListedByItsNameAndLoads)
{
    TemporaryHome home;
    KestV2AudioProcessor processor;
    auto& manager = processor.presetManager;

    const auto names = manager.getAllPresetNames();
    int factory = 0;
    // The loop starts at 1 to skip the skin.
    for (int i = 1; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String fileName = BinaryData::originalFilenames[i];
        // A name like "80s & FM__Comb Lead.xml" maps to "Factory/80s & FM/Comb Lead", and one
        // without "__" maps straight under Factory (407, 408). factoryFileName must invert this
        // mapping exactly.
        const auto name = factoryPresetName (fileName);
        SCOPED_TRACE (name);
        ASSERT_TRUE (name.startsWith ("Factory/"));
        EXPECT_EQ (factoryFileName (name), fileName);
        EXPECT_TRUE (names.contains (name));

        // Each load must become the current preset with nothing unsaved.
        ASSERT_TRUE (manager.loadPreset (name));
        EXPECT_EQ (manager.getCurrentPresetName(), name);
        EXPECT_FALSE (manager.hasUnsavedChanges());
        ++factory;
    }
    EXPECT_EQ (factory, 145);
    EXPECT_EQ (factoryPresetName ("80s & FM__Comb Lead.xml"), "Factory/80s & FM/Comb Lead");
    EXPECT_EQ (factoryFileName ("Factory/Supersaw 101"), "Supersaw 101.xml");
}
} // namespace kest::test
