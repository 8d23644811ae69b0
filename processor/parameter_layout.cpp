/*
 * Builds the one table of parameter specs, once, in a fixed order, from rows that each section's
 * add function lists for its group of fields. Each row carries a kind, a range, a default and
 * either the slot of its pointer inside ParameterPointers or the reason the engine never reads it.
 * Slots are found by measuring member addresses inside a default-constructed probe record, then
 * offset by where that record starts in ParameterPointers. The finished table feeds the id map,
 * the host's parameter layout, the range conversions and bindParameterPointers, which writes one
 * looked-up parameter into each slot. The order of the add calls is each parameter's index.
 */
#include "processor/parameter_layout.h"

#include "processor/parameter_pointers.h"
#include "processor/state/parameter_ids.h"

#include "dsp/choice_rows.h"
#include "dsp/effects.h"
#include "dsp/lfo.h"
#include "dsp/tracker.h"
#include "dsp/wavetable.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

namespace kest
{
namespace
{

// Choice lists that belong to one field each. The state stores the index: never reorder. Where the engine keeps a
// table of the list, the texts are its rows'.
constexpr auto phaseResetTexts = captionsOf (phaseResetRows);
// Index 0 is Poly and 1 is Mono; voiceMode's default of 0 picks Poly.
constexpr const char* voiceModeTexts[] = { "Poly", "Mono" };
constexpr auto lfoWaveformTexts = captionsOf (lfoWaveformRows);
constexpr auto lfoDivisionTexts = captionsOf (lfoDivisionRows);
constexpr auto trackerRateTexts = captionsOf (trackerRateRows);
constexpr auto trackerEventTexts = captionsOf (trackerCellStateRows);
constexpr auto delayDivisionTexts = captionsOf (delayDivisionRows);
// Texts for the effectsOrder choice, which is marked as never read; the four chain-position ints
// carry the order the engine uses.
constexpr const char* effectsOrderTexts[] = { "D1 + D2 > Crusher > EQ", "Crusher > D1 + D2 > EQ",
                                              "EQ > Crusher > D1 + D2" };

// Times and rates get most of a control's travel at the short end.
constexpr float timeSkew = 0.35f;
// Frequencies: 20 Hz ... 20 kHz puts about 2 kHz at the middle of the travel.
constexpr float frequencySkew = 0.3f;
// A step of 0.01: values of these controls snap to hundredths.
constexpr float fine = 0.01f;
// A step of 0 gives the framework's range no interval, so the value is never snapped.
constexpr float continuous = 0.0f;

using Pointers = ParameterPointers;

// How many pointer slots lie between the start of a record and a place inside it.
int slotsBetween (const void* start, const void* place)
{
    // Byte distance divided by the slot size, so with an 8-byte RawParameter a place 24 bytes past
    // the start is slot 3. Used both for a pointer inside a record and for a record inside
    // ParameterPointers.
    return static_cast<int> ((static_cast<const char*> (place) - static_cast<const char*> (start))
                             / static_cast<std::ptrdiff_t> (sizeof (RawParameter)));
}

// Where a pointer lives inside a record of type Record, counted in pointer slots from the record's start.
template <typename Record>
int slotWithin (RawParameter Record::*member)
{
    // A static probe is built once per Record type only to give real addresses to subtract; its
    // values are never read.
    static const Record probe {};
    return slotsBetween (&probe, &(probe.*member));
}

// The overload for array members: the slot of element k is the slot of element 0 plus k, e.g.
// stage 3's time sits two slots after stage 1's.
template <typename Record, size_t N>
int slotWithin (RawParameter (Record::*member)[N], int element)
{
    static const Record probe {};
    return slotsBetween (&probe, &(probe.*member)[element]);
}

/** One field of a group: everything but the identifier and the name, which the group's loop builds, and the place
    of its pointer inside the group's record (or why it has none). */
struct Row
{
    // The last part of the id: given to the parameterIds helpers, or appended to a prefix in
    // addSingles.
    const char* field;
    const char* caption; // the whole name of a parameter on its own; in a numbered group, what follows the number
    ParameterKind kind;
    float minValue, maxValue, step, skew, defaultValue;
    ChoiceTexts choices;
    const char* label;
    float centre; // > 0: the skew puts this value at normalised 0.5
    // Stays -1 until at() places the row; Builder::add rejects a row with no slot unless it has an
    // inert reason.
    int slot = -1; // within the group's record
    // The record type the slot was measured in; Builder::add compares it with the group's record
    // so a slot never lands in the wrong record.
    const std::type_info* record = nullptr;
    InertReason inert = InertReason::none;

    // The row's pointer is this member of the group's record.
    template <typename Record>
    Row at (RawParameter Record::*member) const
    {
        // Returns a placed copy, so one row can be placed at many members (the 16 LFO steps use
        // one step row).
        return placed (slotWithin (member), typeid (Record));
    }

    // ...or this element of an array member.
    template <typename Record, size_t N>
    Row at (RawParameter (Record::*member)[N], int element) const
    {
        return placed (slotWithin (member, element), typeid (Record));
    }

    // The engine never reads this row, for the reason given.
    Row unread (InertReason reason) const
    {
        // Copies the row with the reason set and no slot, the only combination besides
        // placed-without-reason that Builder::add accepts.
        auto row = *this;
        row.inert = reason;
        return row;
    }

private:
    // Works on a copy, so the unplaced template row a loop reuses stays unplaced.
    Row placed (int s, const std::type_info& type) const
    {
        auto row = *this;
        row.slot = s;
        row.record = &type;
        return row;
    }
};

// Range 0..1 with step 1; true becomes a default of 1 and false 0.
Row boolRow (const char* field, const char* caption, bool defaultValue)
{
    return { field, caption, ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f, {}, "", 0.0f };
}

Row choiceRow (const char* field, const char* caption, ChoiceTexts choices, int defaultIndex)
{
    // The range runs from 0 to the last index, so a three-text list gives 0..2; the default is an
    // index stored as a float.
    return { field, caption, ParameterKind::Choice, 0.0f, static_cast<float> (choices.count - 1), 1.0f, 1.0f,
             static_cast<float> (defaultIndex), choices, "", 0.0f };
}

// Ints keep step 1 and no skew; the bounds and default are stored as floats and truncated back in
// createParameterLayout.
Row intRow (const char* field, const char* caption, int minValue, int maxValue, int defaultValue)
{
    return { field, caption, ParameterKind::Int, static_cast<float> (minValue), static_cast<float> (maxValue), 1.0f,
             1.0f, static_cast<float> (defaultValue), {}, "", 0.0f };
}

// Centre 0 means the given skew is used as is.
Row floatRow (const char* field, const char* caption, float minValue, float maxValue, float step, float skew,
              float defaultValue, const char* label = "")
{
    return { field, caption, ParameterKind::Float, minValue, maxValue, step, skew, defaultValue, {}, label, 0.0f };
}

// The step is continuous and the skew a placeholder 1; Builder::add replaces the skew with one
// derived from the centre.
Row centreRow (const char* field, const char* caption, float minValue, float maxValue, float centre,
               float defaultValue, const char* label = "")
{
    return { field, caption, ParameterKind::Float, minValue, maxValue, continuous, 1.0f, defaultValue, {}, label,
             centre };
}

// The group a row's pointer belongs to: which record type, and where that record starts in ParameterPointers.
struct Group
{
    // The type the group's record must match for a row's slot to be accepted.
    const std::type_info* record;
    // The slot at which the record starts in ParameterPointers; a row's slot is added to it.
    int start;
};

// A field of ParameterPointers itself.
const Group topLevel { &typeid (Pointers), 0 };

// The n-th record of a group of records (the oscillators, the envelopes, ...).
template <typename Record, size_t N>
Group groupOf (Record (Pointers::*group)[N], int n)
{
    // E.g. groupOf (&Pointers::osc, 1) starts at the first slot of the second oscillator's record.
    static const Pointers probe {};
    return { &typeid (Record), slotsBetween (&probe, &(probe.*group)[n]) };
}

// A single record (the amp envelope, the crusher).
template <typename Record>
Group recordOf (Record Pointers::*member)
{
    // For a record that appears once; its start is measured the same way on a probe.
    static const Pointers probe {};
    return { &typeid (Record), slotsBetween (&probe, &(probe.*member)) };
}

// The tracker cell of a step and a lane.
Group trackerCellGroup (int step, int lane)
{
    // The cells form a two-dimensional array indexed by step, then lane, both from 0.
    static const Pointers probe {};
    return { &typeid (Pointers::TrackerCell), slotsBetween (&probe, &probe.trackerCell[step][lane]) };
}

// Collects specs in call order; each spec's index is its position in the vector.
class Builder
{
public:
    std::vector<ParameterSpec> specs;

    // A parameter on its own: its caption is its whole name and the row's default is kept.
    void add (std::string id, const Row& row, Group group = topLevel) { add (std::move (id), row.caption, row, row.defaultValue, group); }

    void add (std::string id, std::string name, const Row& row, Group group)
    {
        add (std::move (id), std::move (name), row, row.defaultValue, group);
    }

    // The form the others forward to: the name and default may differ from the row's, which the
    // numbered groups and per-instance defaults need.
    void add (std::string id, std::string name, const Row& row, float defaultValue, Group group)
    {
        // Each row either names its pointer, inside the record of the group it is added to, or says why it has none.
        if ((row.slot >= 0) == (row.inert != InertReason::none) || (row.slot >= 0 && *row.record != *group.record))
            throw std::logic_error ("parameter row without a pointer or a reason, or in the wrong record: " + id);

        ParameterSpec spec;
        // Set from the size before push_back, so index always equals the spec's position, which
        // parameterSpecs() indexing and parameterIndex rely on.
        spec.index = static_cast<int> (specs.size());
        spec.id = std::move (id);
        spec.caption = std::move (name);
        spec.kind = row.kind;
        spec.minValue = row.minValue;
        spec.maxValue = row.maxValue;
        spec.step = row.step;
        spec.skew = row.skew;
        // E.g. the effect time row, 0.001..4 with centre 0.05: (0.05 − 0.001) / 3.999 ≈ 0.01225,
        // log 0.5 / log 0.01225 ≈ −0.693 / −4.402 ≈ 0.157, the skew that puts 0.05 at normalised
        // 0.5.
        if (row.centre > 0.0f)
        {
            spec.hasCentre = true;
            spec.centre = row.centre;
            // The same float expression the range uses when its skew is set from a centre.
            spec.skew = std::log (0.5f) / std::log ((row.centre - row.minValue) / (row.maxValue - row.minValue));
        }
        // The caller's default, which can differ per instance from the row's.
        spec.defaultValue = defaultValue;
        spec.label = row.label;
        spec.choices = row.choices;
        // Absolute slot in ParameterPointers: group start plus the slot within the record; -1 for
        // rows the engine never reads.
        spec.pointerSlot = row.slot >= 0 ? group.start + row.slot : -1;
        spec.inert = row.inert;
        specs.push_back (std::move (spec));
    }
};

using parameterIds::numbered;

// The name a host shows for a field of a numbered group: the group and its number come first ("Osc 2 level",
// "Env 3 stage 4 time"), since hosts list no group of their own and cut long names at the end.
std::string named (const std::string& instance, const char* caption) { return instance + " " + caption; }

// E.g. ("Osc", 2) gives "Osc 2"; nested calls build "Env 3 stage 4".
std::string instance (const std::string& group, int number) { return group + " " + std::to_string (number); }

// Fourteen rows per oscillator, all of oscillator 1 before any of oscillator 2, so each
// oscillator's fields take consecutive indices.
void addOscillators (Builder& b)
{
    using O = Pointers::Oscillator;
    const Row rows[] = {
        boolRow ("enabled", "enabled", false).at (&O::enabled),
        choiceRow ("retrigger", "phase reset", textsOf (phaseResetTexts), phaseResetAlways).at (&O::retrigger),
        boolRow ("noiseMode", "noise mode", false).at (&O::noiseMode),
        choiceRow ("carrierWave", "carrier source", carrierSourceChoices(), waveSine).at (&O::carrierWave),
        choiceRow ("modulatorWave", "modulator wave", modulatorWaveformChoices(), waveSine).at (&O::modulatorWave),
        floatRow ("carrierSlope", "carrier slope", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&O::carrierSlope),
        floatRow ("modulatorSlope", "modulator slope", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&O::modulatorSlope),
        intRow ("octave", "octave", -4, 4, 0).at (&O::octave),
        floatRow ("fineCents", "fine tune", -100.0f, 100.0f, fine, 1.0f, 0.0f).at (&O::fineCents),
        floatRow ("modulatorOctaves", "modulator octaves", -2.0f, 4.0f, fine, 1.0f, 0.0f).at (&O::modulatorOctaves),
        floatRow ("fmAmount", "FM amount", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&O::fmAmount),
        floatRow ("spread", "spread", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&O::spread),
        floatRow ("level", "level", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&O::level),
        floatRow ("filterBalance", "filter balance", 0.0f, 1.0f, fine, 1.0f, 0.5f).at (&O::filterBalance),
    };

    for (int n = 1; n <= 4; ++n)
    {
        for (const auto& row : rows)
        {
            // Starts from the row's default and raises only oscillator 1's enabled and level
            // fields.
            auto defaultValue = row.defaultValue;
            // A fresh patch sounds oscillator 1 alone.
            if (n == 1 && std::string_view (row.field) == "enabled")
                defaultValue = 1.0f;
            if (n == 1 && std::string_view (row.field) == "level")
                defaultValue = 0.8f;
            // Ids come from parameterIds::oscillator; names read "Osc n caption".
            b.add (parameterIds::oscillator (n, row.field), named (instance ("Osc", n), row.caption), row, defaultValue,
                   groupOf (&Pointers::osc, n - 1));
        }
    }
}

// Each envelope adds its 8 stages (time, level, curve) and then its four envelope rows: 28
// parameters per envelope, envelope after envelope.
void addEnvelopes (Builder& b)
{
    // Stage 1 may be instant; later stages keep a minimum time so a segment never has zero length.
    using E = Pointers::Envelope;
    // Stage 1's time may be 0; every later stage has a 0.0005 s minimum.
    const Row firstTime = floatRow ("time", "time", 0.0f, 10.0f, continuous, timeSkew, 0.0f);
    const Row laterTime = floatRow ("time", "time", 0.0005f, 10.0f, continuous, timeSkew, 0.0f);
    const Row level = floatRow ("level", "level", 0.0f, 1.0f, fine, 1.0f, 0.0f);
    const Row curve = floatRow ("curve", "curve", -1.0f, 1.0f, fine, 1.0f, 0.0f);
    // Defaults per stage, indexed by stage − 1; stage 7's time equals the later-stage minimum.
    constexpr float stageTimes[8] = { 0.01f, 0.12f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0005f, 0.3f };
    // Stage 1 peaks at 1, stages 2 to 7 hold 0.72 and stage 8 returns to 0.
    constexpr float stageLevels[8] = { 1.0f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.0f };

    // Loop start and end range over stages 1 to 6; the loop switch has no pointer.
    const Row envelopeRows[] = {
        boolRow ("loopEnabled", "loop enabled", true).unread (InertReason::envelopeLoopSwitch),
        intRow ("loopStart", "loop start", 1, 6, 2).at (&E::loopStart),
        intRow ("loopEnd", "loop end", 1, 6, 6).at (&E::loopEnd),
        floatRow ("velocitySensitivity", "velocity sensitivity", -1.0f, 1.0f, fine, 1.0f, 0.0f)
            .at (&E::velocitySensitivity),
    };

    for (int n = 1; n <= 4; ++n)
    {
        const auto group = groupOf (&Pointers::env, n - 1);
        const auto envelope = instance ("Env", n);
        for (int s = 1; s <= 8; ++s)
        {
            // E.g. envelope 2, stage 3 gives "Env 2 stage 3", then the field caption follows.
            const auto stageName = instance (envelope + " stage", s);
            // Picks the row with the right minimum for this stage.
            const auto& time = s == 1 ? firstTime : laterTime;
            // The time row is placed at element s − 1 of the stage array for each stage, with the
            // per-stage default.
            b.add (parameterIds::envelopeStage (n, s, "time"), named (stageName, time.caption), time.at (&E::stageTime, s - 1), stageTimes[s - 1], group);
            b.add (parameterIds::envelopeStage (n, s, "level"), named (stageName, level.caption), level.at (&E::stageLevel, s - 1), stageLevels[s - 1], group);
            // Curve keeps the row's default of 0 at every stage.
            b.add (parameterIds::envelopeStage (n, s, "curve"), named (stageName, curve.caption), curve.at (&E::stageCurve, s - 1), group);
        }
        for (const auto& row : envelopeRows)
            b.add (parameterIds::envelope (n, row.field), named (envelope, row.caption), row, group);
    }
}

// Id is prefix plus field and the name is the caption alone; the group defaults to top-level
// fields of ParameterPointers.
void addSingles (Builder& b, const char* prefix, std::initializer_list<Row> rows, Group group = topLevel)
{
    for (const auto& row : rows)
        b.add (std::string (prefix) + row.field, row, group);
}

// Ten rows per filter, filter 1 first; the filter mode default is a list index.
void addFilters (Builder& b)
{
    using F = Pointers::Filter;
    const Row rows[] = {
        choiceRow ("mode", "mode", filterModeChoices(), 19).at (&F::mode),
        boolRow ("slope24", "slope 24 dB", false).at (&F::slope24),
        floatRow ("cutoff", "cutoff", 20.0f, 20000.0f, 1.0f, frequencySkew, 18000.0f).at (&F::cutoff),
        // 0.707 is off the 0.01 grid on purpose: a fresh instance starts at a Butterworth Q; a restored
        // or host-reset value snaps to 0.71.
        floatRow ("resonance", "resonance", 0.1f, 10.0f, fine, 1.0f, 0.707f).at (&F::resonance),
        floatRow ("drive", "drive", 0.0f, 24.0f, fine, 1.0f, 0.0f).at (&F::drive),
        floatRow ("keyTrack", "key tracking", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&F::keyTrack),
        floatRow ("env1Amount", "env 1 amount", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&F::env1Amount),
        floatRow ("env2Amount", "env 2 amount", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&F::env2Amount),
        floatRow ("pan", "pan", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&F::pan),
    };

    // Both filters share the row list; only the group and the name's number change.
    for (int n = 1; n <= 2; ++n)
        for (const auto& row : rows)
            b.add (parameterIds::filter (n, row.field), named (instance ("Filter", n), row.caption), row,
                   groupOf (&Pointers::filter, n - 1));
}

void addLfos (Builder& b)
{
    using L = Pointers::Lfo;
    // The division default of 2 is an index into the LFO division list.
    const Row rows[] = {
        choiceRow ("waveform", "waveform", textsOf (lfoWaveformTexts), lfoSine).at (&L::waveform),
        floatRow ("rate", "rate", 0.05f, 30.0f, fine, timeSkew, 1.0f).at (&L::rate),
        floatRow ("shape", "shape", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&L::shape),
        floatRow ("attack", "attack", 0.0f, 2.0f, continuous, timeSkew, 0.0f).at (&L::attack),
        floatRow ("release", "release", 0.0f, 2.0f, continuous, timeSkew, 0.0f).at (&L::release),
        boolRow ("sync", "tempo sync", false).at (&L::sync),
        choiceRow ("division", "division", textsOf (lfoDivisionTexts), 2).at (&L::division),
        boolRow ("freeRun", "free run", true).at (&L::freeRun),
        boolRow ("arpReset", "arp reset", false).at (&L::arpReset),
    };
    // One template step row, placed at each of the 16 step elements.
    const Row step = floatRow ("step", "step", -1.0f, 1.0f, fine, 1.0f, 0.0f);

    for (int n = 1; n <= 4; ++n)
    {
        const auto group = groupOf (&Pointers::lfo, n - 1);
        const auto lfo = instance ("LFO", n);
        for (const auto& row : rows)
            b.add (parameterIds::lfo (n, row.field), named (lfo, row.caption), row, group);
        // Names read "LFO n step k" and ids come from parameterIds::lfoStep; these follow each
        // LFO's nine rows.
        for (int k = 1; k <= 16; ++k)
            b.add (parameterIds::lfoStep (n, k), instance (named (lfo, step.caption), k), step.at (&L::step, k - 1), group);
    }
}

void addModulationSlots (Builder& b)
{
    using M = Pointers::ModulationSlot;
    // The slot switch has no pointer; source, destination and amount do.
    const Row rows[] = {
        boolRow ("enabled", "enabled", false).unread (InertReason::modulationSlotSwitch),
        choiceRow ("source", "source", modulationSourceChoices(), 0).at (&M::source),
        choiceRow ("destination", "destination", modulationDestinationChoices(), 0).at (&M::destination),
        floatRow ("amount", "amount", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&M::amount),
    };

    // Sixteen slots, four rows each, slot after slot.
    for (int n = 1; n <= 16; ++n)
        for (const auto& row : rows)
            b.add (parameterIds::modulationSlot (n, row.field), named (instance ("Mod", n), row.caption), row,
                   groupOf (&Pointers::mod, n - 1));
}

void addTracker (Builder& b)
{
    // Four top-level fields with the "tracker_" prefix; the length field has no pointer.
    addSingles (b, "tracker_",
                {
                    boolRow ("enabled", "Tracker enabled", false).at (&Pointers::trackerEnabled),
                    choiceRow ("rate", "Tracker rate", textsOf (trackerRateTexts), 4).at (&Pointers::trackerRate),
                    intRow ("length", "Tracker length", 1, 16, 16).unread (InertReason::trackerLength),
                    boolRow ("wrap", "Tracker held-note index wrap", false).at (&Pointers::trackerWrap),
                });

    using C = Pointers::TrackerCell;
    const Row state = choiceRow ("state", "event", textsOf (trackerEventTexts), trackerCellEmpty).at (&C::state);
    const Row index = intRow ("index", "note index", 1, 16, 1).at (&C::index);
    const Row octave = intRow ("octave", "octave", -2, 2, 0).at (&C::octave);
    const Row velocity = intRow ("velocity", "velocity", 0, 200, 100).at (&C::velocity);
    const Row arp = intRow ("arp", "arp mask", 0, 65535, 0).at (&C::arp);

    // Steps outer, lanes inner, so the five fields of each step's four lanes take consecutive
    // indices before the next step.
    for (int s = 1; s <= 16; ++s)
    {
        for (int c = 1; c <= 4; ++c)
        {
            // The default pattern: a two-note chord on the first step and one note on step 5.
            const bool noteOn = (s == 1 && (c == 1 || c == 2)) || (s == 5 && c == 3);
            // Builds a cell field's id from the captured step, lane and the row's field.
            const auto id = [s, c] (const Row& row) { return parameterIds::trackerCell (s, c, row.field); };
            // Named lane first, like every numbered group, then the step.
            const auto cell = instance (instance ("Tracker", c) + " step", s);
            // Zero-based indices into the cell array.
            const auto group = trackerCellGroup (s - 1, c - 1);
            // Event index 1 on the three default note cells, index 0 on every other cell; the
            // row's own default is not used here.
            b.add (id (state), named (cell, state.caption), state, noteOn ? 1.0f : 0.0f, group);
            // A cell's note index defaults to its lane number, so lane 3 plays held-note index 3.
            b.add (id (index), named (cell, index.caption), index, static_cast<float> (c), group);
            b.add (id (octave), named (cell, octave.caption), octave, group);
            // Velocity 96 on the default note cells, 100 elsewhere.
            b.add (id (velocity), named (cell, velocity.caption), velocity, noteOn ? 96.0f : 100.0f, group);
            b.add (id (arp), named (cell, arp.caption), arp, group);
        }
    }
}

// The route row's empty field and caption are never used; the id and the name are given
// explicitly.
void addCrossModulation (Builder& b)
{
    // Each route named by the oscillators it joins: modulator > carrier.
    const Row route = floatRow ("", "", 0.0f, 8.0f, fine, 1.0f, 0.0f);
    constexpr const char* routeNames[4] = { "PM osc 1 > 2", "PM osc 1 > 3", "PM osc 2 > 4", "PM osc 3 > 4" };
    // Route n goes to element n − 1 of the top-level xyFm array.
    for (int n = 1; n <= 4; ++n)
        b.add (parameterIds::crossModulation (n), routeNames[n - 1], route.at (&Pointers::xyFm, n - 1), topLevel);
}

void addEffectSlots (Builder& b)
{
    using D = Pointers::EffectSlot;
    // Fourteen rows per effect slot; the legacy cross-feedback row has no pointer.
    const Row rows[] = {
        boolRow ("enabled", "enabled", false).at (&D::enabled),
        choiceRow ("type", "type", effectTypeChoices(), 0).at (&D::type),
        boolRow ("pingPong", "ping pong", false).at (&D::pingPong),
        centreRow ("time", "time", 0.001f, 4.0f, 0.05f, 0.0f).at (&D::time),
        boolRow ("sync", "tempo sync", false).at (&D::sync),
        choiceRow ("division", "division", textsOf (delayDivisionTexts), 6).at (&D::division),
        floatRow ("feedback", "feedback", 0.0f, 0.95f, fine, 1.0f, 0.35f).at (&D::feedback),
        floatRow ("mix", "mix", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&D::mix),
        floatRow ("modRate", "mod rate", 0.01f, 20.0f, continuous, timeSkew, 0.25f).at (&D::modRate),
        centreRow ("modDepth", "mod depth", 0.0f, 0.05f, 0.003f, 0.0f).at (&D::modDepth),
        centreRow ("preDelay", "pre-delay", 0.0f, 1.0f, 0.03f, 0.0f, "s").at (&D::preDelay),
        floatRow ("phaserBase", "phaser base", 80.0f, 4000.0f, 1.0f, frequencySkew, 700.0f, "Hz").at (&D::phaserBase),
        floatRow ("crossFeedback", "legacy cross feedback", 0.0f, 0.95f, fine, 1.0f, 0.0f)
            .unread (InertReason::legacyCrossFeedback),
        floatRow ("pan", "pan", -1.0f, 1.0f, fine, 1.0f, 0.0f).at (&D::pan),
    };
    // Every add below passes its own default from crossoverDefaults, so this row's default is not
    // used.
    const Row crossover = floatRow ("crossover", "crossover", 30.0f, 16000.0f, 1.0f, frequencySkew, 0.0f);
    constexpr float crossoverDefaults[3] = { 250.0f, 1000.0f, 4500.0f };
    const Row band = floatRow ("band", "level", 0.0f, 1.0f, fine, 1.0f, 1.0f);

    // Per slot: the 14 rows, then 3 crossovers, then 4 band levels.
    for (int n = 1; n <= 2; ++n)
    {
        const auto group = groupOf (&Pointers::effectSlot, n - 1);
        const auto slot = instance ("FX", n);
        for (const auto& row : rows)
        {
            const bool isTime = std::string_view (row.field) == "time";
            // Time defaults to 0.375 in FX 1 and 0.625 in FX 2; every other row keeps its own
            // default.
            b.add (parameterIds::effectSlot (n, row.field), named (slot, row.caption), row, isTime ? (n == 1 ? 0.375f : 0.625f) : row.defaultValue, group);
        }
        for (int k = 1; k <= 3; ++k)
            b.add (parameterIds::effectSlot (n, numbered ("crossover", k)), instance (named (slot, crossover.caption), k),
                   crossover.at (&D::crossover, k - 1), crossoverDefaults[k - 1], group);
        for (int k = 1; k <= 4; ++k)
            b.add (parameterIds::effectSlot (n, numbered ("band", k)), named (instance (slot + " band", k), band.caption),
                   band.at (&D::band, k - 1), group);
    }
}

void addEqualiser (Builder& b)
{
    // A top-level field; the single-argument add keeps the caption as the name.
    b.add ("eq_enabled", boolRow ("enabled", "EQ enabled", false).at (&Pointers::eqEnabled));

    using Q = Pointers::EqBand;
    // The frequency default of 0 is replaced per band below.
    const Row rows[] = {
        floatRow ("frequency", "frequency", 30.0f, 18000.0f, 1.0f, frequencySkew, 0.0f).at (&Q::frequency),
        floatRow ("gain", "gain", -18.0f, 18.0f, fine, 1.0f, 0.0f).at (&Q::gain),
        floatRow ("q", "Q", 0.2f, 12.0f, fine, 1.0f, 0.7f).at (&Q::q),
    };
    constexpr float bandFrequencies[2] = { 250.0f, 2800.0f };

    for (int n = 1; n <= 2; ++n)
    {
        for (const auto& row : rows)
        {
            const bool isFrequency = std::string_view (row.field) == "frequency";
            // Band 1 defaults to 250 Hz and band 2 to 2800 Hz; gain and Q keep the row defaults.
            b.add (parameterIds::equaliserBand (n, row.field), named (instance ("EQ", n), row.caption), row,
                   isFrequency ? bandFrequencies[n - 1] : row.defaultValue, groupOf (&Pointers::eq, n - 1));
        }
    }
}

void addEffectOrderMasterAndLimiter (Builder& b)
{
    // The legacy order choice has no pointer; it is still registered so its index and id remain.
    b.add ("effectsOrder", choiceRow ("", "Effects order", textsOf (effectsOrderTexts), 0).unread (InertReason::legacyEffectsOrder));

    // Each position's caption carries its number; the default chain is slot 1, slot 2, crusher, EQ.
    static const std::string positionCaptions[4] = { "Effect chain position 1", "Effect chain position 2",
                                                     "Effect chain position 3", "Effect chain position 4" };
    for (int k = 1; k <= 4; ++k)
        b.add (parameterIds::effectsOrderPosition (k), intRow ("", positionCaptions[k - 1].c_str(), 0, 3, k - 1).at (&Pointers::effectsOrder, k - 1));

    // The Default patch's chord sits at the factory presets' loudness and eight keys stay clear of clipping. A stored
    // sound that leaves the level out keeps the 0 dB it was made at (the state upgrade's earlier defaults).
    b.add ("masterLevel", floatRow ("", "Master level", -24.0f, 6.0f, fine, 1.0f, -11.5f, "dB").at (&Pointers::masterLevel));
    // The limiter starts off.
    b.add ("limiterEnabled", boolRow ("", "Safety limiter", false).at (&Pointers::limiterEnabled));
}

// Appended after every other field, so their indices stay unchanged.
void addLateFields (Builder& b)
{
    // Added after the rest so existing host automation indices stayed where they were.
    const Row triplet = boolRow ("triplet", "triplet", false).at (&Pointers::Lfo::triplet);
    for (int n = 1; n <= 4; ++n)
        b.add (parameterIds::lfo (n, triplet.field), named (instance ("LFO", n), triplet.caption), triplet,
               groupOf (&Pointers::lfo, n - 1));

    // A step of 0.001 over 0..4, finer than the usual 0.01.
    const Row morph = floatRow ("spectralMorph", "spectrum", 0.0f, 4.0f, 0.001f, 1.0f, 0.0f)
                          .at (&Pointers::Oscillator::spectralMorph);
    for (int n = 1; n <= 4; ++n)
        b.add (parameterIds::oscillator (n, morph.field), named (instance ("Osc", n), morph.caption), morph,
               groupOf (&Pointers::osc, n - 1));
}

// The order of the calls below fixes every parameter's index; inserting a row or call anywhere but
// the end shifts all later indices.
std::vector<ParameterSpec> buildSpecs()
{
    Builder b;
    b.specs.reserve (numParameters);

    addOscillators (b);
    // Sits between the oscillators and the envelopes in index order.
    b.add ("filterRoutingSeries", boolRow ("", "Filters in series", false).at (&Pointers::filterRoutingSeries));
    addEnvelopes (b);
    using A = Pointers::AmpEnvelope;
    // The amp envelope is a single record, so its rows are placed within that record's group.
    addSingles (b, "amp_",
                {
                    floatRow ("attack", "Amp attack", 0.0005f, 10.0f, continuous, timeSkew, 0.01f).at (&A::attack),
                    floatRow ("decay", "Amp decay", 0.0005f, 10.0f, continuous, timeSkew, 0.12f).at (&A::decay),
                    floatRow ("sustain", "Amp sustain", 0.0f, 1.0f, fine, 1.0f, 0.72f).at (&A::sustain),
                    floatRow ("release", "Amp release", 0.0005f, 10.0f, continuous, timeSkew, 0.3f).at (&A::release),
                    floatRow ("velocitySensitivity", "Amp velocity sensitivity", 0.0f, 1.0f, fine, 1.0f, 1.0f)
                        .at (&A::velocitySensitivity),
                },
                recordOf (&Pointers::amp));
    // Voice and tempo fields are top-level pointers.
    addSingles (b, "",
                {
                    choiceRow ("voiceMode", "Voice mode", textsOf (voiceModeTexts), 0).at (&Pointers::voiceMode),
                    boolRow ("voiceLegato", "Voice legato", true).at (&Pointers::voiceLegato),
                    floatRow ("voiceGlide", "Voice glide", 0.0f, 0.5f, continuous, timeSkew, 0.0f).at (&Pointers::voiceGlide),
                    floatRow ("pitchBendRange", "Pitch bend range", 1.0f, 48.0f, 1.0f, 1.0f, 2.0f).at (&Pointers::pitchBendRange),
                    floatRow ("standaloneTempo", "Standalone tempo", 60.0f, 180.0f, fine, 1.0f, 120.0f)
                        .at (&Pointers::standaloneTempo),
                });
    addFilters (b);
    addLfos (b);
    addModulationSlots (b);
    addTracker (b);
    addCrossModulation (b);
    addEffectSlots (b);
    addEqualiser (b);
    using K = Pointers::Crusher;
    addSingles (b, "crusher_",
                {
                    boolRow ("enabled", "Crusher enabled", false).at (&K::enabled),
                    floatRow ("mix", "Crusher mix", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&K::mix),
                    floatRow ("rateReduction", "Crusher rate reduction", 1.0f, 64.0f, fine, 1.0f, 1.0f).at (&K::rateReduction),
                    floatRow ("bits", "Crusher bits", 2.0f, 16.0f, fine, 1.0f, 16.0f).at (&K::bits),
                    floatRow ("character", "Crusher character", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&K::character),
                    floatRow ("drive", "Crusher drive", 0.0f, 1.0f, fine, 1.0f, 0.0f).at (&K::drive),
                },
                recordOf (&Pointers::crusher));
    addEffectOrderMasterAndLimiter (b);
    addLateFields (b);

    // The count check holds only in builds where jassert is active.
    jassert (b.specs.size() == static_cast<size_t> (numParameters));
    return std::move (b.specs);
}

// Built on first use from parameterSpecs(); the keys are views into each spec's id, which live as
// long as the static spec table. With a repeated id, emplace keeps the first index.
const std::unordered_map<std::string_view, int>& indexById()
{
    static const std::unordered_map<std::string_view, int> map = []
    {
        std::unordered_map<std::string_view, int> m;
        m.reserve (numParameters);
        for (const auto& spec : parameterSpecs())
            m.emplace (spec.id, spec.index); // views into the immutable spec table
        return m;
    }();
    return map;
}

// The framework's int and choice parameters map linearly and round to whole numbers.
juce::NormalisableRange<float> wholeNumberRange (float minValue, float maxValue)
{
    // Linear both ways and clamped to the range, and snapping rounds to a whole number: on a 0..3
    // choice, normalised 0.4 gives 1.2, which snaps to 1.
    juce::NormalisableRange<float> range {
        minValue, maxValue,
        [] (float start, float end, float v) { return juce::jlimit (start, end, v * (end - start) + start); },
        [] (float start, float end, float v) { return juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)); },
        [] (float start, float end, float v) { return static_cast<float> (juce::roundToInt (juce::jlimit (start, end, v))); }
    };
    range.interval = 1.0f;
    return range;
}

} // namespace

// Built on first call; the function-local static makes later calls return the same table.
const std::vector<ParameterSpec>& parameterSpecs()
{
    static const std::vector<ParameterSpec> specs = buildSpecs();
    return specs;
}

// Returns nullptr for an unknown id, else the spec at its index.
const ParameterSpec* findParameterSpec (std::string_view id)
{
    const auto index = parameterIndex (id);
    return index < 0 ? nullptr : &parameterSpecs()[static_cast<size_t> (index)];
}

// -1 when the id is not in the table.
int parameterIndex (std::string_view id)
{
    const auto& map = indexById();
    const auto it = map.find (id);
    return it == map.end() ? -1 : it->second;
}

// Builds a new range on every call; the ParameterSpec conversions below each build one.
juce::NormalisableRange<float> makeNormalisableRange (const ParameterSpec& spec)
{
    switch (spec.kind)
    {
        case ParameterKind::Int:
        case ParameterKind::Choice:
            return wholeNumberRange (spec.minValue, spec.maxValue);
        case ParameterKind::Bool:
            // Two values with interval 1.
            return { 0.0f, 1.0f, 1.0f };
        case ParameterKind::Float:
            break;
    }

    // setSkewForCentre gives the same skew that Builder::add stored, so spec.skew and the range
    // agree.
    if (spec.hasCentre)
    {
        juce::NormalisableRange<float> range { spec.minValue, spec.maxValue, spec.step, 1.0f };
        range.setSkewForCentre (spec.centre);
        return range;
    }
    return { spec.minValue, spec.maxValue, spec.step, spec.skew };
}

// Clamps first, so 1.3 acts as 1 and gives the maximum, then snaps to the step.
float ParameterSpec::snappedValueFrom0to1 (float normalised) const noexcept
{
    const auto range = makeNormalisableRange (*this);
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

float ParameterSpec::snapToLegalValue (float plainValue) const noexcept
{
    return makeNormalisableRange (*this).snapToLegalValue (plainValue);
}

// Snaps before normalising: a resonance of 0.707 becomes 0.71 on the 0.01 grid from 0.1.
float ParameterSpec::convertTo0to1 (float plainValue) const noexcept
{
    const auto range = makeNormalisableRange (*this);
    return range.convertTo0to1 (range.snapToLegalValue (plainValue));
}

// Specs without a slot are skipped, so the returned count is the number of slotted specs; each
// slot gets whatever lookup returns for the id.
int bindParameterPointers (ParameterPointers& pointers, const RawParameterLookup& lookup)
{
    // The record holds nothing but pointers (its header asserts it), so its slots are filled as one array.
    auto* slots = reinterpret_cast<RawParameter*> (&pointers);
    int count = 0;
    for (const auto& spec : parameterSpecs())
    {
        if (spec.pointerSlot < 0)
            continue;
        slots[spec.pointerSlot] = lookup (juce::String (spec.id));
        ++count;
    }
    return count;
}

// One host parameter per spec, in index order, with version 0 in every parameter id.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : parameterSpecs())
    {
        const juce::ParameterID id { juce::String (spec.id), 0 };
        const juce::String caption (spec.caption);

        switch (spec.kind)
        {
            case ParameterKind::Float:
                // Floats get the full range, skew and snapping of makeNormalisableRange and the
                // spec's label.
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, caption, makeNormalisableRange (spec), spec.defaultValue,
                    juce::AudioParameterFloatAttributes().withLabel (juce::String (spec.label))));
                break;
            case ParameterKind::Int:
                // Bounds and default, stored as floats, are truncated back to ints.
                layout.add (std::make_unique<juce::AudioParameterInt> (
                    id, caption, static_cast<int> (spec.minValue), static_cast<int> (spec.maxValue),
                    static_cast<int> (spec.defaultValue), juce::AudioParameterIntAttributes()));
                break;
            case ParameterKind::Bool:
                // A stored default of 0.5 or more means on.
                layout.add (std::make_unique<juce::AudioParameterBool> (id, caption, spec.defaultValue >= 0.5f,
                                                                        juce::AudioParameterBoolAttributes()));
                break;
            case ParameterKind::Choice:
                // The default is the choice index; the texts come from the spec's choices.
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, caption, toStringArray (spec.choices), static_cast<int> (spec.defaultValue),
                    juce::AudioParameterChoiceAttributes()));
                break;
        }
    }

    return layout;
}

} // namespace kest
