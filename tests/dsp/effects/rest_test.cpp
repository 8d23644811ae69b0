#include "dsp/effects.h"
#include "dsp/effects/rest.h"
#include "tests/dsp/effects_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Effects at rest: a unit that has rung out costs nothing on silence, and nothing anyone can hear changes for it.
// Every case runs the chain twice, resting and with resting switched off (the reference).
namespace kest
{
namespace
{
using test::Stereo;

template <typename T>
T stepByStep (T p, T c, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
    {
        p = p + c;
        p = p >= T (1) ? p - T (1) : p;
    }
    return p;
}

template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

TEST (Rest, APhaseMovedOnInOneGoLandsOnTheBitsOfEveryStep)
{
    struct Case
    {
        double phase, increment;
        std::int64_t count;
    };
    // Increments from the slowest reverb LFO at 192 kHz to a fast sweep at 8 kHz; 3 x 2^-26 falls on a tie of the
    // grid of [0.25, 0.5), where the steps alternate until the mantissa is even; 2^-30 on [0.5, 1) rounds to
    // nothing; starts at 0, just below 1 (a wrap in the first step) and at a binade's edge.
    const Case cases[] = {
        { 0.0, 1.27e-6, 1000000 },       { 0.3, 3.2e-7, 500000 },      { 0.999999, 2.5e-3, 256 },
        { 0.25, 3.0 * 0x1p-26, 300000 }, { 0.7, 0x1p-30, 1000 },      { 0.5, 1.0e-4, 123457 },
        { 0.1234, 0.01, 4096 },          { 0.0, 0.2, 17 },             { 0.49999, 7.3e-5, 99999 },
    };
    for (const auto& c : cases)
    {
        const float pf = (float) c.phase, cf = (float) c.increment;
        const float expectedFloat = stepByStep (pf, cf, c.count);
        EXPECT_TRUE (sameBits (stepPhase (pf, cf, c.count), expectedFloat))
            << c.phase << " + " << c.count << " x " << c.increment << ": " << stepPhase (pf, cf, c.count) << " vs " << expectedFloat;
        const double expectedDouble = stepByStep (c.phase, c.increment, c.count);
        EXPECT_TRUE (sameBits (stepPhase (c.phase, c.increment, c.count), expectedDouble)) << c.phase << ", " << c.count;
    }
}

TEST (Rest, SilenceIsFoundByItsBitsAndItsTail)
{
    std::vector<float> l (40, 0.0f), r (40, 0.0f);
    l[3] = -0.0f;
    EXPECT_TRUE (isSilentRun (l.data(), r.data(), 40));
    r[33] = 1.0e-40f; // a denormal: arithmetic with denormals flushed takes it as 0, but it is not silence
    EXPECT_FALSE (isSilentRun (l.data(), r.data(), 40));
    r[20] = 1.0e-6f;
    EXPECT_EQ (quietInputTail (l.data(), r.data(), 40), 40); // within the floor is quiet, not silent
    r[30] = -2.0e-6f;
    EXPECT_EQ (quietInputTail (l.data(), r.data(), 40), 9);

    const float ring[6] = { 1.0f, 0.0f, 5.0e-7f, 0.5f, -1.0e-6f, 0.0f };
    EXPECT_EQ (quietTail (ring, 6, 3, 6), 2); // newest first: indices 2 and 1, then the 1 at index 0
    EXPECT_EQ (quietTail (ring, 6, 0, 6), 2); // wrapping: indices 5 and 4, then the 0.5 at index 3
    EXPECT_EQ (quietTail (ring, 6, 0, 1), 1);
}

//==============================================================================
class RestTest : public ::testing::Test
{
protected:
    test::FlushDenormals flushDenormals;
    static constexpr double rate = 44100.0;

    struct Pair
    {
        std::unique_ptr<EffectsEngine> resting = std::make_unique<EffectsEngine>();
        std::unique_ptr<EffectsEngine> reference = std::make_unique<EffectsEngine>();
        Stereo restingOut, referenceOut;
        bool lastBlockSilent = false;

        Pair()
        {
            prepareEffectsEngine (*resting, rate, 512);
            prepareEffectsEngine (*reference, rate, 512);
            reference->restWhenRungOut = false;
        }

        // Both chains over the same input, appending what they hand back.
        void play (const EffectsSettings& settings, const Stereo& input, int blockSize = 512)
        {
            for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
            {
                const size_t n = std::min ((size_t) blockSize, input.size() - start);
                for (auto* side : { &restingOut, &referenceOut })
                {
                    side->left.insert (side->left.end(), input.left.begin() + (long) start, input.left.begin() + (long) (start + n));
                    side->right.insert (side->right.end(), input.right.begin() + (long) start, input.right.begin() + (long) (start + n));
                }
                const size_t at = restingOut.size() - n;
                lastBlockSilent = runEffectsChain (*resting, settings, restingOut.left.data() + at, restingOut.right.data() + at, (int) n);
                runEffectsChain (*reference, settings, referenceOut.left.data() + at, referenceOut.right.data() + at, (int) n);
            }
        }

        size_t firstDifference() const
        {
            for (size_t i = 0; i < restingOut.size(); ++i)
                if (! sameBits (restingOut.left[i], referenceOut.left[i]) || ! sameBits (restingOut.right[i], referenceOut.right[i]))
                    return i;
            return restingOut.size();
        }
    };

    static float peak (const Stereo& s, size_t from, size_t to)
    {
        float p = 0.0f;
        for (size_t i = from; i < std::min (to, s.size()); ++i)
            p = std::max ({ p, std::fabs (s.left[i]), std::fabs (s.right[i]) });
        return p;
    }

    // Each type with its feedback high and its modulation moving, its wet band EQ shaping, the crusher holding
    // over several samples and the equaliser ringing at a low band.
    struct Tail
    {
        std::string name;
        EffectsSettings settings;
    };

    static std::vector<Tail> tails()
    {
        const auto with = [] (EffectSlotSettings s, const std::function<void (EffectSlotSettings&)>& change) {
            change (s);
            return s;
        };
        const EffectSlotSettings delay = with (test::slotOf (effectDelay, 0.05f, 0.85f, 0.5f), [] (auto& s) {
            s.modDepth = 0.002f;
            s.modRate = 0.7f;
        });
        const EffectSlotSettings pingPong = with (delay, [] (auto& s) {
            s.pingPong = true;
            s.bandGains[0] = 0.6f;
            s.bandGains[3] = 0.8f;
        });
        const EffectSlotSettings reverb = with (test::slotOf (effectReverb, 0.3f, 0.3f, 0.4f), [] (auto& s) {
            s.preDelay = 0.03f;
            s.modDepth = 0.01f;
            s.bandGains[2] = 0.5f;
        });
        const EffectSlotSettings phaser = with (test::slotOf (effectPhaser, 0.1f, 0.95f, 0.5f), [] (auto& s) {
            s.modDepth = 0.03f;
            s.modRate = 2.0f;
        });
        const EffectSlotSettings chorus = with (test::slotOf (effectChorus, 0.02f, 0.9f, 0.5f), [] (auto& s) {
            s.modDepth = 0.004f;
            s.modRate = 1.3f;
            s.pan = 0.6f;
        });

        std::vector<Tail> list;
        const auto add = [&list] (const std::string& name, EffectSlotSettings first, EffectSlotSettings second, bool crusherAndEq) {
            EffectsSettings s;
            s.slot[0] = first;
            s.slot[1] = second;
            if (crusherAndEq)
            {
                s.crusherEnabled = true;
                s.crusher = { 0.4f, 5.0f, 10.0f, 0.3f, 0.1f };
                s.eqEnabled = true;
                s.eqBands[0] = { 400.0f, 6.0f, 0.7f };
                s.eqBands[1] = { 3000.0f, -6.0f, 1.0f };
            }
            list.push_back ({ name, s });
        };
        add ("delay", delay, {}, false);
        add ("ping-pong delay", pingPong, {}, false);
        add ("reverb", reverb, {}, false);
        add ("phaser", phaser, {}, false);
        add ("chorus", chorus, {}, false);
        EffectsSettings ringingEq;
        ringingEq.eqEnabled = true;
        ringingEq.eqBands[0] = { 60.0f, 12.0f, 6.0f };
        ringingEq.eqBands[1] = { 3000.0f, -6.0f, 1.0f };
        list.push_back ({ "equaliser", ringingEq });
        add ("reverb into delay, crusher and equaliser", reverb, delay, true);
        add ("delay into reverb, crusher and equaliser", delay, reverb, true);
        add ("phaser into chorus, crusher and equaliser", phaser, chorus, true);
        EffectsSettings eqFirst = list[list.size() - 2].settings;
        eqFirst.eqBands[0] = { 60.0f, 12.0f, 6.0f };
        eqFirst.order[0] = unitEqualiser;
        eqFirst.order[1] = unitEffectSlot1;
        eqFirst.order[2] = unitCrusher;
        eqFirst.order[3] = unitEffectSlot2;
        list.push_back ({ "ringing equaliser into delay, crusher and reverb", eqFirst });
        return list;
    }
};

// A tail left ringing is heard to its end: while it is audible (and far below, to the floor) the resting chain
// hands back every bit the reference does; only after that does it rest, handing back exact zeros where the
// reference still plays what lies under the floor.
TEST_F (RestTest, ARingingTailIsNotCutWhileAudible)
{
    for (const auto& tail : tails())
    {
        SCOPED_TRACE (tail.name);
        Pair pair;
        pair.play (tail.settings, test::noise (4000, 0.3f));
        const size_t end = pair.restingOut.size();
        size_t minus60 = 0; // the block where the reference's tail has fallen to -60 dBFS
        for (int block = 0; block < 2000 && ! pair.lastBlockSilent; ++block)
        {
            pair.play (tail.settings, Stereo (512));
            const size_t at = pair.referenceOut.size() - 512;
            if (minus60 == 0 && peak (pair.referenceOut, at, at + 512) < 1.0e-3f)
                minus60 = at;
        }
        ASSERT_TRUE (pair.lastBlockSilent) << "never came to rest";
        ASSERT_GT (minus60, end) << "the tail never rang at all";

        // Where it rang at -60 dBFS, it still rings, bit for bit.
        const size_t cut = pair.firstDifference();
        EXPECT_GT (cut, minus60 + 512);
        EXPECT_GT (peak (pair.restingOut, minus60 - 512, minus60), 1.0e-3f);
        // What resting left out lay under the floor: the state's, and what the units make of it (the reverb sums
        // eight combs) stays under -90 dBFS.
        EXPECT_LT (peak (pair.referenceOut, cut, pair.referenceOut.size()), 3.2e-5f);
        EXPECT_EQ (peak (pair.restingOut, pair.restingOut.size() - 512, pair.restingOut.size()), 0.0f);
    }
}

// From rest, a unit takes up where it would have been: from a state that was zeros all along, bit for bit (the
// modulation phases, write positions and the crusher's hold count moved on over every skipped run); from a tail
// it set to zeros under the floor, within what it left out.
TEST_F (RestTest, AUnitAtRestTakesUpWhereItWouldHaveBeen)
{
    for (const auto& tail : tails())
    {
        SCOPED_TRACE (tail.name);
        Pair pair;
        pair.play (tail.settings, Stereo (3 * 44100 + 77), 100); // rests from the start: no note was ever played
        EXPECT_TRUE (pair.lastBlockSilent);
        pair.play (tail.settings, test::noise (6000, 0.3f), 100);
        pair.play (tail.settings, Stereo (100), 100);
        EXPECT_EQ (pair.firstDifference(), pair.restingOut.size());

        for (int block = 0; block < 3000 && ! pair.lastBlockSilent; ++block)
            pair.play (tail.settings, Stereo (512));
        ASSERT_TRUE (pair.lastBlockSilent);
        pair.play (tail.settings, Stereo (10000)); // resting a while
        const size_t again = pair.restingOut.size();
        pair.play (tail.settings, test::noise (6000, 0.3f, 777u));
        pair.play (tail.settings, Stereo (20000));
        float worst = 0.0f;
        for (size_t i = again; i < pair.restingOut.size(); ++i)
            worst = std::max ({ worst, std::fabs (pair.restingOut.left[i] - pair.referenceOut.left[i]),
                                std::fabs (pair.restingOut.right[i] - pair.referenceOut.right[i]) });
        // A difference under the floor may tip the crusher's grid by one step (of 2^-9 at 10 bits, times its mix).
        const auto& s = tail.settings;
        EXPECT_LT (worst, 3.2e-5f + (s.crusherEnabled ? s.crusher.mix / 512.0f : 0.0f));
        EXPECT_GT (peak (pair.restingOut, again, pair.restingOut.size()), 0.05f);
    }
}

// The units take their zeros at points of the chain's own count, from what they have played: a tail that rings
// out, rests and is woken renders the same bits whatever the block size.
TEST_F (RestTest, RestingDoesNotDependOnTheBlockSize)
{
    const EffectsSettings settings = tails()[7].settings; // the delay into the reverb, the crusher and the equaliser
    std::vector<float> outputs[3];
    const int blocks[] = { 512, 64, 100 };
    for (int b = 0; b < 3; ++b)
    {
        Pair pair;
        pair.play (settings, test::noise (4000, 0.3f), blocks[b]);
        pair.play (settings, Stereo (10 * 44100), blocks[b]);
        EXPECT_TRUE (pair.lastBlockSilent);
        pair.play (settings, test::noise (3000, 0.3f, 99u), blocks[b]);
        pair.play (settings, Stereo (30000), blocks[b]);
        outputs[b] = pair.restingOut.left;
        outputs[b].insert (outputs[b].end(), pair.restingOut.right.begin(), pair.restingOut.right.end());
    }
    EXPECT_TRUE (outputs[0] == outputs[1]);
    EXPECT_TRUE (outputs[0] == outputs[2]);
}
} // namespace
} // namespace kest
