#pragma once

#include "platform/trash.h"
#include "presets/factory_presets.h"
#include "presets/parameter_tree_host.h"
#include "presets/preset_manager.h"
#include "processor/plugin_processor.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

// Shared by the preset tests: a temporary home, a small built-in table, files on disk and a picture of the disk.
namespace kest::test
{
// A fresh, empty $HOME for one test, with $XDG_DATA_HOME unset so the Trash lies in it too; both come back and
// the folder goes when the test ends.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (auto& [name, value] : saved)
            if (const char* old = std::getenv (name))
                value = old;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DATA_HOME");
    }

    ~TemporaryHome()
    {
        for (auto& [name, value] : saved)
        {
            if (value.isNotEmpty())
                ::setenv (name, value.toRawUTF8(), 1);
            else
                ::unsetenv (name);
        }
        folder.deleteRecursively (false);
    }

    const juce::File folder = makeUniqueTemporaryFolder ("kest-home-");

private:
    std::pair<const char*, juce::String> saved[2] { { "HOME", {} }, { "XDG_DATA_HOME", {} } };
};

// A built-in table as the resource compiler lays it out: a skin first, then presets by file name. One preset per
// category and the three without one; "Keys__Crystal Stage Piano.xml" is an old document (no slots marker, the
// single effect order 1), "Bass__Sequenced Bass.xml" is hostile and "Gnarly__Gnarly Acid Bass.xml" is empty.
namespace fakeFactory
{
inline constexpr const char* crystalStagePiano =
    "<?xml version='1.0' encoding='utf-8'?>\n<KEST_STATE kestCrossFmRange=\"8\" kestMasterLevelDb=\"1\" "
    "kestFilterModeCount=\"25\"><PARAM id=\"effectsOrder\" value=\"1\"/><PARAM id=\"filter1_cutoff\" value=\"700\"/>"
    "</KEST_STATE>";
inline constexpr const char* hostile =
    "<?xml version=\"1.0\"?><!DOCTYPE KEST_STATE SYSTEM \"/dev/zero\"><KEST_STATE>&x;</KEST_STATE>";
inline constexpr const char* plain = "<KEST_STATE><PARAM id=\"filter1_cutoff\" value=\"900\"/></KEST_STATE>";

inline const char* const fileNames[] {
    "KestSkin.json",
    "80s & FM__Comb Lead.xml",
    "Bass__Sequenced Bass.xml",
    "Chiptune__Chiptune Square Micro Arp.xml",
    "Cosmic Analog__Celestial Choir.xml",
    "Drums & Percussion__Drum Loop.xml",
    "Dubstep__Deep Wobble Bass.xml",
    "Genre Foundations__V3 Acid Diode Squelch.xml",
    "Gnarly__Gnarly Acid Bass.xml",
    "Keys__Crystal Stage Piano.xml",
    "Polyphonic Arps__Velvet Relay.xml",
    "Rave & Trance__Warehouse Hoover.xml",
    "Stressed Saw Pluck.xml",
    "Supersaw 101.xml",
    "Supersaw Gated.xml",
    "Textures & Instruments__Silver Theremin.xml",
    "Trance__Trance Gate Prism.xml",
};
inline const char* const identifiers[] { "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                         "r9", "r10", "r11", "r12", "r13", "r14", "r15", "r16" };
inline constexpr int size = 17;

inline const char* contentOf (int index)
{
    switch (index)
    {
        case 0: return "{}";
        case 2: return hostile;
        case 8: return "";
        case 9: return crystalStagePiano;
        default: return plain;
    }
}

inline const char* getNamedResource (const char* identifier, int& dataSize)
{
    for (int i = 0; identifier != nullptr && i < size; ++i)
    {
        if (std::strcmp (identifier, identifiers[i]) == 0)
        {
            dataSize = static_cast<int> (std::strlen (contentOf (i)));
            return contentOf (i);
        }
    }
    dataSize = 0;
    return nullptr;
}

inline ResourceTable table() { return { size, fileNames, identifiers, getNamedResource }; }
} // namespace fakeFactory

// The real Trash, failing on purpose at one call (1 = the first), and putting nothing back when asked to.
class FailingTrash final : public Trash
{
public:
    explicit FailingTrash (int failingCall, bool putsBack = true) : failAt (failingCall), canPutBack (putsBack) {}

    bool moveToTrash (const juce::File& item, Receipt& receipt) override
    {
        return ++calls != failAt && real->moveToTrash (item, receipt);
    }
    bool putBack (const Receipt& receipt) override { return canPutBack && real->putBack (receipt); }

    int calls = 0;

private:
    int failAt;
    bool canPutBack;
    std::shared_ptr<Trash> real = createPlatformTrash();
};

inline void writeFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
}

// Every entry below `folder` with its kind and content, sorted: two pictures are equal when nothing changed.
inline juce::StringArray diskPicture (const juce::File& folder)
{
    juce::StringArray picture;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        picture.add (entry.getRelativePathFrom (folder) + (entry.isDirectory() ? "/" : " = " + entry.loadFileAsString()));
    picture.sort (false);
    return picture;
}

// A processor in a temporary home, its manager on the fake built-in table.
class PresetFixture : public ::testing::Test
{
protected:
    PresetFixture() { manager.setServices ({ fakeFactory::table() }); }

    TemporaryHome home;
    KestV2AudioProcessor processor;
    KestPresetManager& manager = processor.presetManager;
    const juce::File presets = manager.getPresetsFolder();
    const juce::File sources = manager.getMorvaneSourcesFolder();

    float plain (const juce::String& id) const
    {
        auto* parameter = processor.parameters.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Whether a change message went out since the last look (several in a row arrive as one); delivered at once
    // rather than by the message loop.
    bool changeMessageSent()
    {
        manager.dispatchPendingMessages();
        return std::exchange (counter.count, 0) > 0;
    }

private:
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    struct Listening
    {
        Listening (KestPresetManager& m, Counter& c) : broadcaster (m), listener (c) { m.addChangeListener (&c); }
        ~Listening() { broadcaster.removeChangeListener (&listener); }
        KestPresetManager& broadcaster;
        Counter& listener;
    } listening { manager, counter };
};
} // namespace kest::test
