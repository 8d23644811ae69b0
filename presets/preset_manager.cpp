/*
 * Keeps the current preset's name and reference state, each reached under presetLock, and bumps
 * stateRevision whenever either changes or a parameter moves, so polling editors know to look
 * again. A load goes through loadPresetTree, which sets the name before applyPresetTree asks the
 * host to apply the tree and stores what the host applied as the new reference. hasUnsavedChanges
 * compares the host's current parameters with that reference, matching them by their "id"
 * property. The constructor takes the first reference before it starts listening, and the
 * destructor stops listening.
 */
#include "preset_manager.h"

#include "presets/preset_names.h"
#include "processor/state/state_ids.h"

#include <unordered_map>

namespace kest
{
KestPresetManager::KestPresetManager (PresetHost& presetHost, const juce::File& presetsFolder)
    : host (presetHost), paths (presetsFolder)
{
    // An empty File means no folder is known, so no directory is created for it.
    if (presetsFolder != juce::File())
        presetsFolder.createDirectory();
    // This reads the host's parameters, so the host must already answer readParameterState while
    // the manager is being built.
    captureReferenceState();
    host.addParameterListener (*this);
}

KestPresetManager::~KestPresetManager()
{
    host.removeParameterListener (*this);
}

juce::File KestPresetManager::getUserPresetsFolder()
{
    // Without a known base the path would start at the file system's root: then there is no presets folder.
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // A folder that is its own parent is a file system root, such as "/", and a presets folder
    // there is refused.
    if (base == juce::File() || base.getParentDirectory() == base)
        return {};
    return base.getChildFile ("Kest V2").getChildFile ("Presets");
}

KestPresetManager::CurrentPreset KestPresetManager::getCurrentPreset() const
{
    const std::lock_guard<std::mutex> lock (presetLock);
    return { currentPresetName, referenceState };
}

juce::String KestPresetManager::getCurrentPresetName() const
{
    const std::lock_guard<std::mutex> lock (presetLock);
    return currentPresetName;
}

juce::ValueTree KestPresetManager::getReferenceState() const
{
    const std::lock_guard<std::mutex> lock (presetLock);
    return referenceState;
}

void KestPresetManager::setCurrentPresetName (const juce::String& name)
{
    {
        const std::lock_guard<std::mutex> lock (presetLock);
        // An empty name becomes "Default", the same rule setCurrentPreset keeps.
        currentPresetName = name.isEmpty() ? juce::String (defaultPresetName) : name;
    }
    // A preset renamed or moved from anywhere: whatever shows the name looks again.
    stateRevision.fetch_add (1);
}

void KestPresetManager::setCurrentPreset (const juce::String& name, juce::ValueTree reference)
{
    // Copies are made before the lock: reading the parameters takes the parameter tree's lock, and the old
    // reference is released after it, so the lock guards nothing but two handle swaps.
    auto newReference = reference.isValid() ? reference.createCopy() : host.readParameterState();
    {
        const std::lock_guard<std::mutex> lock (presetLock);
        currentPresetName = name.isEmpty() ? juce::String (defaultPresetName) : name;
        std::swap (referenceState, newReference);
    }
    stateRevision.fetch_add (1);
}

void KestPresetManager::captureReferenceState()
{
    auto newReference = host.readParameterState();
    {
        const std::lock_guard<std::mutex> lock (presetLock);
        std::swap (referenceState, newReference);
    }
    stateRevision.fetch_add (1);
}

bool KestPresetManager::parameterValuesDiffer (const juce::ValueTree& a, const juce::ValueTree& b)
{
    const auto valueOf = [] (const juce::ValueTree& element) {
        // A missing "value" reads as 0.0, and both sides are narrowed to float before they are
        // compared.
        return static_cast<float> (static_cast<double> (element.getProperty (stateIds::value, 0.0)));
    };
    // Example: 0.5 against 0.5000001 differs by about 1e-7, below the tolerance, so the two count
    // as equal.
    return std::abs (valueOf (a) - valueOf (b)) > 1.0e-6f;
}

bool KestPresetManager::hasUnsavedChanges() const
{
    const auto reference = getReferenceState();
    // With no reference, or no readable current state, this reports nothing unsaved rather than
    // every parameter changed.
    if (! reference.isValid())
        return false;

    const auto current = host.readParameterState();
    if (! current.isValid())
        return false;

    // Hashed: the editor asks after every parameter move, and an ordered index spent most of the time comparing
    // identifiers.
    std::unordered_map<juce::String, juce::ValueTree> indexed;
    indexed.reserve (static_cast<size_t> (reference.getNumChildren()));
    int referenceCount = 0;
    for (const auto& child : reference)
    {
        // Children without an id are ignored on both sides, and only the ones that have an id are
        // counted for the final check.
        if (! child.hasProperty (stateIds::id))
            continue;
        ++referenceCount;
        indexed.emplace (child.getProperty (stateIds::id).toString(), child);
    }

    int matched = 0;
    for (const auto& child : current)
    {
        const auto key = child.getProperty (stateIds::id).toString();
        if (key.isEmpty())
            continue;

        const auto found = indexed.find (key);
        // A parameter that the reference lacks, or one whose value moved, ends the scan at once.
        if (found == indexed.end() || parameterValuesDiffer (child, found->second))
            return true;
        ++matched;
    }

    // Every current parameter was found unchanged; a lower count means the reference holds a
    // parameter the current state lacks. Example: reference a, b, c against current a, b gives 2
    // against 3, which is true.
    return matched != referenceCount;
}

bool KestPresetManager::loadPresetTree (const juce::String& name, juce::ValueTree tree)
{
    // A refused tree leaves the name and the reference as they were.
    if (! tree.isValid() || tree.getType() != stateIds::stateType)
        return false;

    // The name is set first because applyPresetTree reads it back when it records the new
    // reference.
    setCurrentPresetName (name);
    applyPresetTree (tree);
    return true;
}

void KestPresetManager::applyPresetTree (const juce::ValueTree& tree)
{
    const auto applied = host.applyPresetState (tree);
    // An invalid tree from the host makes setCurrentPreset read the current state instead.
    setCurrentPreset (getCurrentPresetName(), applied);
}

void KestPresetManager::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    // This may run on the audio thread; relaxed order suffices because the counter publishes no
    // other data.
    stateRevision.fetch_add (1, std::memory_order_relaxed);
}
} // namespace kest
