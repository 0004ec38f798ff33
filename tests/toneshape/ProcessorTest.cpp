/*
 * Checks an eight-band ambisonic equaliser plug-in from the outside, the way a host drives it:
 * parameters are set through the parameter tree, blocks go through processBlock, and the samples
 * are measured or compared. Small helpers build a prepared processor, set bands and push sines
 * through it. Expected values come from band magnitudes, from cookbook formulas, or from
 * ReferenceCascade, a double-precision model that repeats the same glides, crossfades and bypasses
 * sample by sample. Parameter changes wait in the tree until the next processed block, so the
 * tests set first and process afterwards, and call reset where a setting must be in force without
 * a transition.
 */
#include "PluginProcessor.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "MessagePump.h"
#include "ProcessorTestHelpers.h"
#include "ReferenceBiquad.h"
#include "SignalGenerators.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <thread>

namespace
{
    // runSine makes its tones for this rate whatever rate the processor was prepared with, so a
    // test that measures a tone has to prepare at 48 kHz.
    constexpr double sampleRate = 48000.0;

    // Takes the value in the parameter's own unit and converts it to the 0 to 1 scale that hosts
    // use. The function must return void because ASSERT_NE leaves it with a plain return; an
    // unknown id therefore fails the test here, but the caller carries on.
    void set (ToneShapeAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the atomic value in the parameter's own unit, not the normalised one, so it can be
    // compared directly with what set was given.
    float get (ToneShapeAudioProcessor& p, const juce::String& id)
    {
        return p.getParameters().getRawParameterValue (id)->load();
    }

    // Bands count from 0 in the identifiers, so band 2 with "_freq" gives "EQ2_freq", while the
    // names shown to the user count from 1.
    juce::String bandId (int band, const char* suffix) { return "EQ" + juce::String (band) + suffix; }

    // Makes four separate parameter changes. As long as no block is processed in between, the
    // audio side takes them up together as one new setting. The band's bypass is left as it was.
    void setBand (ToneShapeAudioProcessor& p, int band, int type, float frequency, float q, float gainDb)
    {
        set (p, bandId (band, "_type"), (float) type);
        set (p, bandId (band, "_freq"), frequency);
        set (p, bandId (band, "_Q"), q);
        set (p, bandId (band, "_dBgain"), gainDb);
    }

    // The default order 3 means (3 + 1) squared = 16 channels, which is the channel count the
    // buffers in these tests use. The layout is set before prepareToPlay, so that preparation sees
    // the final number of channels.
    std::unique_ptr<ToneShapeAudioProcessor> makePrepared (int blockSize = 512, double rate = sampleRate, int order = 3)
    {
        auto p = std::make_unique<ToneShapeAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::ambisonic (order));
        layout.outputBuses.add (juce::AudioChannelSet::ambisonic (order));
        EXPECT_TRUE (p->setBusesLayout (layout));
        // Stores rate and block size in the base class, as a host wrapper does; prepareToPlay
        // alone does not set what getSampleRate returns.
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        return p;
    }

    // Supplies the MIDI buffer that processBlock demands and works in place on the caller's
    // samples.
    void process (ToneShapeAudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    /** Every channel carries a sine of `hz` at amplitude 0.5, in blocks of blockSize. */
    juce::AudioBuffer<float> runSine (ToneShapeAudioProcessor& p, double hz, int numSamples, int blockSize = 512,
                                      int numChannels = 16)
    {
        juce::AudioBuffer<float> all (numChannels, numSamples);
        // The phase follows from the absolute index n, so the sine runs on unbroken across block
        // borders. A second call starts again at phase zero while the processor keeps its memory,
        // which is why callers measure only after some settling time.
        for (int n = 0; n < numSamples; ++n)
            for (int c = 0; c < numChannels; ++c)
                all.setSample (c, n, (float) (0.5 * std::sin (2.0 * M_PI * hz * n / sampleRate)));

        for (int start = 0; start < numSamples; start += blockSize)
        {
            // The block refers to the samples of the whole buffer and copies none, so processing
            // it writes the result into `all`. The last block may be shorter: 14400 samples give
            // 28 blocks of 512 and one of 64.
            juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), numChannels, start,
                                            juce::jmin (blockSize, numSamples - start));
            process (p, block);
        }
        return all;
    }

    // Steady gain of one band at hz, taken from the processor's own design of the current
    // parameters. The design holds six coefficients with the leading denominator one at index 3;
    // dividing by it in double precision gives the five-number normalised set that the reference
    // code takes.
    double bandMagnitude (ToneShapeAudioProcessor& p, int band, double hz)
    {
        const auto c = BandDesign::design (p.getBandSettings (band), p.getDesignSampleRate());
        const ReferenceBiquad::Set set { c[0] / (double) c[3], c[1] / (double) c[3], c[2] / (double) c[3],
                                         c[4] / (double) c[3], c[5] / (double) c[3] };
        return ReferenceBiquad::magnitude (set, hz, p.getDesignSampleRate());
    }

    /** The cookbook peak (A = 10^(dB/40), alpha = sin(w0) / 2Q), normalised, in double
        precision from the formula. */
    ReferenceBiquad::Set cookbookPeak (double f0, double q, double gainDb, double rate = sampleRate)
    {
        // A is the square root of the peak's linear gain: the section reaches A squared at f0. For
        // 6 dB, A = 10^0.15 = 1.4125 and A squared = 1.995, which is 6 dB.
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * M_PI * f0 / rate, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        const double a0 = 1.0 + alpha / A;
        return { (1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha / A) / a0 };
    }

    /** Gain, the zero and the pole with positive imaginary part of a section whose zeros
        and poles are conjugate pairs. */
    struct Position
    {
        // The leading numerator coefficient b0, which together with the two roots fixes the whole
        // section.
        double gain;
        std::complex<double> zero, pole;
    };

    // Solves numerator and denominator as z^2 + bz + c0. The numerator is first divided by b0 to
    // get that form, so b0 must not be zero. Only one root of each pair is kept, hence real roots
    // would lose their partner and cannot be described here.
    Position positionOf (const ReferenceBiquad::Set& c)
    {
        const auto upperRoot = [] (double b, double c0)
        {
            // The root is taken as a complex number because a conjugate pair has a negative
            // radicand. With b = -1 and c0 = 0.5 it is 1 - 2 = -1, the square root is i, and the
            // result is 0.5 + 0.5i.
            const std::complex<double> s = std::sqrt (std::complex<double> (b * b - 4.0 * c0));
            const auto root = 0.5 * (-b + s);
            // Picking the upper half-plane for both ends of a glide keeps the straight line from
            // running from one root to the mirror image of the other.
            return root.imag() >= 0.0 ? root : std::conj (root);
        };
        return { c[0], upperRoot (c[1] / c[0], c[2] / c[0]), upperRoot (c[3], c[4]) };
    }

    /** A cascade of biquads over many channels in double precision, transposed direct
        form II, whose sections can glide (gain, zeros and poles on straight lines, one
        step per sample before the sample, for `glideSteps` steps), be skipped, or change
        by a crossfade of the whole cascade: the cascade in force keeps its memory and the
        full input and is faded out, the cascade with the new section starts from silence
        on its share of the input (weights of ReferenceBiquad::crossfadeWeights). */
    class ReferenceCascade
    {
    public:
        // Memory starts at zero with two values per section for each channel. The glides begin
        // with length 0, which stepGlide reads as nothing to do.
        ReferenceCascade (std::vector<ReferenceBiquad::Set> setsToUse, int numChannels)
            : sets (std::move (setsToUse)), state ((size_t) numChannels, std::vector<double> (sets.size() * 2, 0.0)),
              glides (sets.size()), skipped (sets.size(), false) {}

        // Starts from the coefficients now in `sets`, so a glide begun during another one leaves
        // from where that one stands. The target is also kept as coefficients for an exact
        // landing.
        void glideTo (size_t band, const ReferenceBiquad::Set& target, int glideSteps = 1024)
        {
            glides[band] = { positionOf (sets[band]), positionOf (target), target, glideSteps, 0 };
        }

        // The order matters: the old sets and memories must be copied before the new section goes
        // in and the memories are cleared. There is room for one outgoing chain, so a call made
        // during a crossfade replaces the chain that was fading out.
        void crossfadeTo (size_t band, const ReferenceBiquad::Set& target, int steps = 1024)
        {
            outgoingSets = sets;
            outgoingState = state;
            sets[band] = target;
            for (auto& channel : state)
                std::fill (channel.begin(), channel.end(), 0.0);
            crossfadeLength = steps;
            crossfadeTaken = 0;
        }

        // A skipped section passes its input on, and neither its memory nor its glide moves, so
        // enabling it resumes both where they stopped. A running crossfade counts on regardless.
        void skip (size_t band, bool shouldSkip) { skipped[band] = shouldSkip; }

        /** Filters samples [start, start + length) of every channel in place. */
        void process (juce::AudioBuffer<double>& buffer, int start, int length)
        {
            // Samples form the outer loop and channels the inner one because glides and crossfades
            // advance once per sample for all channels together. The other way round, each channel
            // would move the coefficients further.
            for (int n = start; n < start + length; ++n)
            {
                for (size_t k = 0; k < sets.size(); ++k)
                    if (! skipped[k])
                        stepGlide (k);

                const bool crossfading = crossfadeTaken < crossfadeLength;
                // The count rises before the weights are fetched, so a crossfade uses steps 1 to
                // crossfadeLength. Outside a crossfade both weights are 1 and the mix below
                // reduces to the incoming chain alone.
                const auto w = crossfading ? ReferenceBiquad::crossfadeWeights (++crossfadeTaken, crossfadeLength)
                                           : std::array<double, 2> { 1.0, 1.0 };

                for (size_t c = 0; c < state.size(); ++c)
                {
                    const double x = buffer.getSample ((int) c, n);
                    // The first weight scales what enters the new chain and the second what leaves
                    // the mix. The old chain gets the input unscaled and is faded only at its
                    // output.
                    const double incoming = run (sets, state[c], w[0] * x);
                    const double held = crossfading ? run (outgoingSets, outgoingState[c], x) : incoming;
                    buffer.setSample ((int) c, n, (1.0 - w[1]) * held + w[1] * incoming);
                }
            }
        }

    private:
        // One band's movement. A length of 0 means the band has not glided, and `taken` counts the
        // steps done so far.
        struct Glide
        {
            Position from, to;
            ReferenceBiquad::Set target;
            int length = 0, taken = 0;
        };

        // Sends one sample through the sections in series; x is a copy that carries each section's
        // output into the next. The memory belongs to one channel, with section k at places 2k and
        // 2k + 1. Both chains obey the same skip flags.
        double run (const std::vector<ReferenceBiquad::Set>& cascade, std::vector<double>& memory, double x) const
        {
            for (size_t k = 0; k < cascade.size(); ++k)
            {
                if (skipped[k])
                    continue;
                const auto& b = cascade[k];
                double& s1 = memory[2 * k];
                double& s2 = memory[2 * k + 1];
                const double y = b[0] * x + s1;
                // s1 needs the s2 of the previous sample, so it must be updated before s2 is
                // overwritten.
                s1 = b[1] * x - b[3] * y + s2;
                s2 = b[2] * x - b[4] * y;
                x = y;
            }
            return x;
        }

        void stepGlide (size_t k)
        {
            auto& g = glides[k];
            if (g.taken >= g.length)
            {
                // The last step already sits at the end of the line, but its coefficients were
                // rebuilt from roots. The call after it puts in the target itself, which removes
                // that rounding.
                if (g.length > 0)
                    sets[k] = g.target;
                return;
            }

            // The count rises first, so t runs from 1 / length to exactly 1: with 1024 steps the
            // first sample uses 1/1024 and the 512th uses 0.5. The cast keeps this from being an
            // integer division.
            const double t = (double) ++g.taken / g.length;
            // Moving gain and roots, rather than the coefficients, decides the path taken between
            // the two settings. This is the straight line the plug-in's glide is compared with.
            sets[k] = ReferenceBiquad::fromConjugatePairs (g.from.gain + t * (g.to.gain - g.from.gain),
                                                          g.from.zero + t * (g.to.zero - g.from.zero),
                                                          g.from.pole + t * (g.to.pole - g.from.pole));
        }

        std::vector<ReferenceBiquad::Set> sets, outgoingSets;
        // First index is the channel, second the place in the section memory. The outgoing chain
        // has its own copy, so both chains can run on the same sample without disturbing each
        // other.
        std::vector<std::vector<double>> state, outgoingState;
        std::vector<Glide> glides;
        std::vector<bool> skipped;
        // A crossfade runs while taken is below length; with both at 0 there is none.
        int crossfadeLength = 0, crossfadeTaken = 0;
    };

    /** Eight peaks of different frequencies, widths and gains. */
    struct PeakBand { float frequency, q, gainDb; };
    constexpr PeakBand eightPeaks[8] = { { 300, 0.7f, 3 }, { 500, 1, -4 }, { 800, 1.5f, 5 }, { 1000, 2, -2 },
                                         { 1200, 0.8f, 6 }, { 2500, 1.2f, -5 }, { 6000, 3, 4 }, { 12000, 0.9f, -3 } };

    // Every float has an exact double, so the reference starts from the same samples as the
    // plug-in and later differences come from the filtering alone.
    juce::AudioBuffer<double> toDouble (const juce::AudioBuffer<float>& b)
    {
        juce::AudioBuffer<double> d (b.getNumChannels(), b.getNumSamples());
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int n = 0; n < b.getNumSamples(); ++n)
                d.setSample (c, n, b.getSample (c, n));
        return d;
    }
}

//==============================================================================
TEST (ToneShapeParameters, FortyOneParametersInOrderWithTheirNamesRangesAndDefaults)
{
    // Pins identifiers, names, ranges, defaults and order, which hosts and saved sessions depend
    // on. The names must match to the letter: "EQ 1 frequency" has a space after EQ, "EQ1 type"
    // has none.
    ToneShapeAudioProcessor p;
    const auto& parameters = p.getParameters().processor.getParameters();
    // One output gain plus eight bands of five parameters: 1 + 8 * 5 = 41. The test stops here on
    // another count, since the lookups below go by position.
    ASSERT_EQ (parameters.size(), 41);

    auto* first = dynamic_cast<juce::AudioParameterFloat*> (parameters[0]);
    EXPECT_EQ (first->getParameterID(), "outputGain");
    EXPECT_EQ (first->getName (100), "Output Gain");
    EXPECT_EQ (first->getLabel(), "dB");

    const float frequencies[] = { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };
    for (int i = 0; i < 8; ++i)
    {
        // The shown number is one above the band index used in the identifier, so the band with
        // "EQ0_freq" is called "EQ 1 frequency".
        const juce::String n (i + 1);
        struct Expected { juce::String id, name; float start, end, value; };
        const Expected expected[] = {
            { bandId (i, "_freq"), "EQ " + n + " frequency", 20.0f, 20000.0f, frequencies[i] },
            { bandId (i, "_dBgain"), "EQ " + n + " gain", -24.0f, 24.0f, 0.0f },
            { bandId (i, "_Q"), "EQ " + n + " Q", 0.1f, 24.0f, 1.0f },
            { bandId (i, "_type"), "EQ" + n + " type", 0.0f, 6.0f, 2.0f },
            { bandId (i, "_bypass"), "EQ" + n + " bypass", 0.0f, 1.0f, 0.0f },
        };

        for (int k = 0; k < 5; ++k)
        {
            // The output gain takes place 0 and each band the next five. Band index 3 with k = 2,
            // its Q, lies at 1 + 15 + 2 = 18, and the last bypass at 1 + 35 + 4 = 40.
            auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[1 + 5 * i + k]);
            ASSERT_NE (parameter, nullptr);
            const auto& e = expected[k];
            EXPECT_EQ (parameter->getParameterID(), e.id);
            EXPECT_EQ (parameter->getName (100), e.name);
            EXPECT_EQ (parameter->range.start, e.start) << e.id;
            EXPECT_EQ (parameter->range.end, e.end) << e.id;
            EXPECT_FLOAT_EQ (parameter->get(), e.value) << e.id;
        }
    }

    // A skew below 1 gives the low end more of the control's travel. With 0.5 the middle of the
    // travel is a quarter of the span, so for Q it is 0.1 + 0.25 * 23.9 = 6.075.
    EXPECT_FLOAT_EQ (p.getParameters().getParameterRange ("EQ0_freq").skew, 0.4f);
    EXPECT_FLOAT_EQ (p.getParameters().getParameterRange ("EQ0_Q").skew, 0.5f);
}

// The way back from text is an exact, case-sensitive match on "Bypass"; any other text tried here,
// even "bypass" or "on", reads as active.
TEST (ToneShapeParameters, BypassTexts)
{
    ToneShapeAudioProcessor p;
    auto* bypass = p.getParameters().getParameter ("EQ3_bypass");
    EXPECT_EQ (bypass->getText (0.0f, 100), "Active");
    EXPECT_EQ (bypass->getText (1.0f, 100), "Bypass");
    EXPECT_EQ (bypass->getValueForText ("Bypass"), 1.0f);
    EXPECT_EQ (bypass->getValueForText ("bypass"), 0.0f);
    EXPECT_EQ (bypass->getValueForText ("Active"), 0.0f);
    EXPECT_EQ (bypass->getValueForText ("on"), 0.0f);
}

// Parameters nobody has touched must be in the saved state too, and in their own units: the first
// band's frequency is stored as 50, not as a place between 0 and 1.
TEST (ToneShapeState, FreshInstanceSavesEveryParameterWithItsDefault)
{
    ToneShapeAudioProcessor p;
    auto block = saveState (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ToneShapeParams");
    EXPECT_EQ (xml->getNumChildElements(), 41);

    const float frequencies[] = { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", bandId (i, "_freq"))->getDoubleAttribute ("value"), frequencies[i]);
        EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", bandId (i, "_type"))->getDoubleAttribute ("value"), 2.0f);
        EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", bandId (i, "_Q"))->getDoubleAttribute ("value"), 1.0f);
    }
}

// Covers four things in sequence: a restore under a differently cased tag, refusal of blocks that
// are not this plug-in's state, the editor's bound values before and after a restore, and the way
// from a bound value back to the parameter.
TEST (ToneShapeState, RestoresCaseInsensitiveTagRejectsOthersAndKeepsValuesBound)
{
    ToneShapeAudioProcessor source;
    set (source, "EQ2_freq", 777.0f);
    set (source, "outputGain", -3.0f);
    auto block = saveState (source);

    // The same state under a tag in other letter case.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    // Only the tag changes while the content stays valid, so the outcome depends on how the tag is
    // compared and on nothing else.
    xml->setTagName ("TONESHAPEPARAMS");
    juce::MemoryBlock upper;
    juce::AudioProcessor::copyXmlToBinary (*xml, upper);

    ToneShapeAudioProcessor p;
    p.setStateInformation (upper.getData(), (int) upper.getSize());
    EXPECT_NEAR (get (p, "EQ2_freq"), 777.0f, 1.0e-3f);
    EXPECT_NEAR (get (p, "outputGain"), -3.0f, 1.0e-4f);

    // A foreign tag and a damaged block change nothing.
    xml->setTagName ("SpotEncParams");
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (*xml, foreign);
    // The foreign state still holds 777 Hz. Moving the parameter to another value first makes a
    // wrongly accepted restore visible.
    set (p, "EQ2_freq", 1234.0f);
    p.setStateInformation (foreign.getData(), (int) foreign.getSize());
    const char junk[] = "VC2!\x05\0\0\0<ab";
    // sizeof counts the zero bytes inside the array and the closing one, where a string length
    // would stop at the first zero.
    p.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_NEAR (get (p, "EQ2_freq"), 1234.0f, 1.0e-3f);

    // The bound values follow the parameters after either kind of restore (the tree
    // takes parameter changes up on the message thread).
    const auto valueFollows = [&p] (float hz)
    {
        // Runs the message loop until the bound value arrives, because a comparison straight after
        // the change could still see the old one.
        return MessagePump::pumpUntil ([&] { return std::abs ((float) p.freqValues[2].getValue() - hz) < 1.0e-3f; }, 2000);
    };
    set (p, "EQ2_freq", 2500.0f);
    EXPECT_TRUE (valueFollows (2500.0f));
    // A restore brings in new state contents, so the value bound earlier has to stay attached: it
    // must show the restored 777 Hz and also follow the next change to 3000 Hz.
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (valueFollows (777.0f));
    set (p, "EQ2_freq", 3000.0f);
    EXPECT_TRUE (valueFollows (3000.0f));

    // And a value written by an editor's handle reaches the parameter.
    p.gainValues[5].setValue (7.5f);
    EXPECT_NEAR (get (p, "EQ5_dBgain"), 7.5f, 1.0e-4f);
}

// The same text is given to two parameters with different ranges, which separates holding to the
// range from falling back to the default. "300" is a valid frequency but is held to 24 as a Q, and
// "-3" becomes 20 Hz and 0.1.
TEST (ToneShapeState, ASavedValueIsReadAsOneWholeNumberOrTakesItsDefault)
{
    // Each text stands as the saved value of band 3's frequency (20 Hz to 20 kHz, 250 Hz
    // by default) and Q (0.1 to 24, 1 by default). A number is taken, held to the range;
    // text that is not one whole finite number takes the default, not the range's end.
    struct Row
    {
        const char* text;
        float frequency, q;
    };

    // These match the defaults of the band with index 2, which the test loads. They lie inside the
    // ranges, so a default cannot be mistaken for a value held to a range's end.
    constexpr float defaultFrequency = 250.0f, defaultQ = 1.0f;
    const Row rows[] = {
        { "300", 300.0f, 24.0f },
        { " 300\t", 300.0f, 24.0f },
        { "+300", 300.0f, 24.0f },
        { "300.", 300.0f, 24.0f },
        { "3e2", 300.0f, 24.0f },
        { ".3E+3", 300.0f, 24.0f },
        { "3000e-1", 300.0f, 24.0f },
        { "0.5", 20.0f, 0.5f },
        { "-3", 20.0f, 0.1f },
        { "", defaultFrequency, defaultQ },
        { "   ", defaultFrequency, defaultQ },
        { "-", defaultFrequency, defaultQ },
        { "+", defaultFrequency, defaultQ },
        { ".", defaultFrequency, defaultQ },
        { "e", defaultFrequency, defaultQ },
        { "--1", defaultFrequency, defaultQ },
        { "++3", defaultFrequency, defaultQ },
        { "+-3", defaultFrequency, defaultQ },
        { "1e", defaultFrequency, defaultQ },
        { "3e+", defaultFrequency, defaultQ },
        { "e3", defaultFrequency, defaultQ },
        { ".e1", defaultFrequency, defaultQ },
        { "1.0.0", defaultFrequency, defaultQ },
        { "3 4", defaultFrequency, defaultQ },
        { "1,5", defaultFrequency, defaultQ },
        { "0x10", defaultFrequency, defaultQ },
        { "nan", defaultFrequency, defaultQ },
        { "inf", defaultFrequency, defaultQ },
        { "-Infinity", defaultFrequency, defaultQ },
        { "1e999", defaultFrequency, defaultQ },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "\"" << row.text << "\"");
        ToneShapeAudioProcessor p;
        // Both starting values differ from every expected result in the table, so a parameter that
        // the restore left alone would fail the check.
        set (p, "EQ2_freq", 4000.0f);
        set (p, "EQ2_Q", 5.0f);

        // The attribute is written as text, not as a number, so that spaces, signs and malformed
        // digits reach the reader exactly as the table has them.
        const juce::String value (row.text);
        juce::XmlElement state ("ToneShapeParams");
        for (const auto* id : { "EQ2_freq", "EQ2_Q" })
        {
            auto* child = state.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", value);
        }
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_NEAR (get (p, "EQ2_freq"), row.frequency, 1.0e-3f);
        EXPECT_NEAR (get (p, "EQ2_Q"), row.q, 1.0e-5f);
    }
}

// Input and output must have the same order. Order 2 and order 3 are each accepted as a pair, so
// the last refusal is down to the mismatch alone.
TEST (ToneShapeBuses, AcceptsMatchingAmbisonicOrdersOneToThreeOnly)
{
    ToneShapeAudioProcessor p;
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    using Set = juce::AudioChannelSet;

    for (int order = 1; order <= 3; ++order)
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::ambisonic (order), Set::ambisonic (order)))) << order;

    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::ambisonic (4), Set::ambisonic (4))));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::ambisonic (2), Set::ambisonic (3))));
}

//==============================================================================
TEST (ToneShapeProcessing, SteadySineLevelIsTheProductOfTheBandMagnitudesOnEveryChannel)
{
    auto p = makePrepared();
    setBand (*p, 0, BandDesign::highPass, 120.0f, 0.7071068f, 0.0f);
    setBand (*p, 1, BandDesign::lowShelf, 300.0f, 0.8f, 4.0f);
    setBand (*p, 3, BandDesign::peak, 1000.0f, 2.0f, -7.5f);
    setBand (*p, 5, BandDesign::highShelf, 6000.0f, 0.7f, 5.0f);
    setBand (*p, 6, BandDesign::notch, 9000.0f, 3.0f, 0.0f);
    setBand (*p, 7, BandDesign::lowPass, 16000.0f, 1.2f, 0.0f);

    for (double hz : { 80.0, 1000.0, 3000.0, 12000.0 })
    {
        // 1024 samples of glide (the first time), then settling; measure the last 4800.
        const auto output = runSine (*p, hz, 14400);
        // Starts from the amplitude of the sine that runSine feeds in, so the product is an
        // expected output level and not a bare gain.
        double expected = 0.5;
        for (int k = 0; k < 8; ++k)
            expected *= bandMagnitude (*p, k, hz);

        // The window of 4800 samples lasts 100 ms and holds whole periods of every test tone: 8 at
        // 80 Hz, 100 at 1000 Hz, 300 at 3000 Hz and 1200 at 12000 Hz.
        for (int c = 0; c < 16; ++c)
            EXPECT_NEAR (ReferenceBiquad::sineAmplitude (output.getReadPointer (c), 9600, 4800, hz, sampleRate),
                         expected, 2.0e-3 * expected + 1.0e-5) << hz << " Hz, channel " << c;
    }

    // The peak band alone at its own frequency: exactly its gain.
    EXPECT_NEAR (ReferenceBiquad::toDb (bandMagnitude (*p, 3, 1000.0)), -7.5, 1.0e-3);
}

// A constant input of 1 makes the output equal to the gain curve itself, so the ramp can be read
// sample by sample.
TEST (ToneShapeProcessing, OutputGainRampsOnceAcrossEachHostBlock)
{
    const double target = std::pow (10.0, -6.0 / 20.0);
    EXPECT_NEAR (target, 0.5011872, 1.0e-7);

    // The host's block as announced, and longer than announced (1000 against 64, cut into
    // pieces): either way one ramp spans the host's whole block.
    struct Case { int announced, hostBlock; };
    // With 64 announced, 1000 samples make 15 pieces of 64 and one of 40. A ramp that finished
    // within the first piece would miss the expected line.
    for (const auto test : { Case { 512, 512 }, Case { 64, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << "announced " << test.announced << ", sent " << test.hostBlock);
        auto p = makePrepared (test.announced);
        // With every band bypassed, the output gain is the only thing left that can alter the
        // ones.
        for (int k = 0; k < 8; ++k)
            set (*p, bandId (k, "_bypass"), 1.0f);

        const int n = test.hostBlock;
        juce::AudioBuffer<float> ones (16, n);
        const auto fill = [&ones, n] { for (int c = 0; c < 16; ++c) juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, n); };

        fill();
        process (*p, ones);
        for (int c = 0; c < 16; ++c)
            ASSERT_EQ (ones.getMagnitude (c, 0, n), 1.0f);  // 0 dB: untouched

        set (*p, "outputGain", -6.0f);
        fill();
        process (*p, ones);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < n; ++j)
            {
                // The ramp starts at the old gain and would reach the target one sample after the
                // block. For n = 512, sample 0 is still 1, sample 256 is about 0.7506 and sample
                // 511 about 0.5022.
                ASSERT_NEAR (ones.getSample (c, j), 1.0 + j * (target - 1.0) / n, 1.0e-6) << c << " " << j;
                // Strictly falling values rule out a staircase, with flat stretches or jumps back,
                // that might slip through the tolerance above.
                if (j > 0)
                    ASSERT_LT (ones.getSample (c, j), ones.getSample (c, j - 1)) << c << " " << j;
            }

        // The gain parameter has not changed again, so this block must hold the target from its
        // first sample, without a second ramp.
        fill();
        process (*p, ones);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < n; ++j)
                ASSERT_NEAR (ones.getSample (c, j), target, 1.0e-6) << c << " " << j;
    }
}

// Runs 30 blocks, so the order is measured again after 20 of them, and the result must hold on
// both sides of that point.
TEST (ToneShapeProcessing, ChannelsAboveTheDetectedOrderPassUntouched)
{
    // 48 kHz in blocks of 480 samples: a detection every 20 blocks (200 ms).
    auto p = makePrepared (480);
    EXPECT_EQ (p->getDetectionPeriod(), 20);
    setBand (*p, 4, BandDesign::peak, 1000.0f, 1.0f, 12.0f);

    // Orders 0 and 1 carry a sine; the higher channels a whisper below the detection
    // threshold, which a filter would change.
    juce::AudioBuffer<float> input (16, 480 * 30);
    juce::Random random (3);
    for (int n = 0; n < input.getNumSamples(); ++n)
    {
        // Orders 0 and 1 together take up (1 + 1) squared = 4 channels, numbers 0 to 3.
        for (int c = 0; c < 4; ++c)
            input.setSample (c, n, (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * n / sampleRate)));
        // The random part lies between -0.5 and 0.5, which keeps these samples within 2.5e-8 of
        // zero without being exactly zero.
        for (int c = 4; c < 16; ++c)
            input.setSample (c, n, 5.0e-8f * (random.nextFloat() - 0.5f));
    }

    auto output = input;
    for (int b = 0; b < 30; ++b)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 16, b * 480, 480);
        process (*p, block);
        if (b == 0)
            EXPECT_EQ (p->currentOrder.load(), 1);  // the first block is measured
    }

    // Compared byte for byte, because a usual tolerance would be larger than these samples and
    // would hide any filtering.
    for (int c = 4; c < 16; ++c)
        EXPECT_EQ (0, std::memcmp (output.getReadPointer (c), input.getReadPointer (c), sizeof (float) * (size_t) input.getNumSamples()))
            << "channel " << c;

    // Channel 0 got the band's 12 dB.
    EXPECT_NEAR (ReferenceBiquad::sineAmplitude (output.getReadPointer (0), 480 * 20, 4800, 1000.0, sampleRate),
                 0.5 * std::pow (10.0, 12.0 / 20.0), 2.0e-3);
}

// Measured at the band's centre, where the difference is greatest: amplitude 0.5 when bypassed and
// 0.5 * 10^0.5 = 1.581 when the 10 dB are in force. The first 4800 samples of each run are left
// for the change to settle.
TEST (ToneShapeProcessing, ABypassedBandIsNotHeardAndComesBackWithItsOwnSet)
{
    auto p = makePrepared();
    setBand (*p, 2, BandDesign::peak, 2000.0f, 1.0f, 10.0f);
    set (*p, bandId (2, "_bypass"), 1.0f);

    auto output = runSine (*p, 2000.0, 9600);
    EXPECT_EQ (p->bypassState[2].load(), 1);
    EXPECT_NEAR (ReferenceBiquad::sineAmplitude (output.getReadPointer (5), 4800, 4800, 2000.0, sampleRate), 0.5, 1.0e-3);

    set (*p, bandId (2, "_bypass"), 0.0f);
    output = runSine (*p, 2000.0, 9600);
    EXPECT_EQ (p->bypassState[2].load(), 0);
    EXPECT_NEAR (ReferenceBiquad::sineAmplitude (output.getReadPointer (5), 4800, 4800, 2000.0, sampleRate),
                 0.5 * std::pow (10.0, 0.5), 2.0e-3);
}

// Compares coefficients instead of sound, so silence is enough as input. Its 2048 samples take the
// band past a 1024-sample glide, and the current set is then the target.
TEST (ToneShapeProcessing, ANewSampleRateReachesTheBands)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = makePrepared (512, rate);
        EXPECT_EQ (p->getDesignSampleRate(), rate);
        setBand (*p, 0, BandDesign::peak, 1000.0f, 1.0f, 6.0f);
        juce::AudioBuffer<float> silence (16, 2048);
        silence.clear();
        process (*p, silence);

        const auto expected = BandDesign::design (p->getBandSettings (0), rate);
        const auto& current = p->getBandFilter (0).getGlide().current();
        // The design holds six numbers and the filter's current set five, without the leading
        // denominator coefficient. The last one is therefore index 4 here and index 5 there, and
        // both sides need the division by expected[3].
        EXPECT_NEAR (current[0], expected[0] / expected[3], 1.0e-6) << rate;
        EXPECT_NEAR (current[4], expected[5] / expected[3], 1.0e-6) << rate;
    }

    // No host rate yet: the bands are designed for 44.1 kHz.
    ToneShapeAudioProcessor unprepared;
    EXPECT_EQ (unprepared.getDesignSampleRate(), 44100.0);
}

// The first block is processed before counting starts; the 20 that follow are counted with gain,
// bypass, type and output gain changing each time. The analysers are switched on so that their
// share of the work counts too.
TEST (ToneShapeProcessing, ProcessBlockAllocatesNothing)
{
    auto p = makePrepared (512);
    p->analysersEnabled = true;
    auto noise = Signals::noise (16, 512, 0.5f, 4);
    process (*p, noise);

    std::size_t allocations = 0;
    for (int i = 0; i < 20; ++i)
    {
        // Parameter changes as the host makes them; only the audio thread's work counts.
        set (*p, bandId (i % 8, "_dBgain"), (float) (i % 13) - 6.0f);
        // The offsets 3 and 5 spread the changes over three different bands in each round. Over 20
        // rounds every band gets each kind of change and all seven types occur.
        set (*p, bandId ((i + 3) % 8, "_bypass"), (float) (i % 2));
        set (*p, "outputGain", (float) (i % 5));
        set (*p, bandId ((i + 5) % 8, "_type"), (float) (i % 7));

        // Created after the parameter changes and read straight after the block, so allocations
        // made while setting parameters stay out of the sum.
        AllocationCounter counter;
        process (*p, noise);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}

// The driver receives a function that makes processors, so that runs need not share filter memory.
// Unlike makePrepared, this function does not call prepareToPlay.
TEST (ToneShapeProcessing, AnyBlockSizeGivesTheSameOutput)
{
    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;
    BlockSizeDriver::checkBlockSizes ([]
    {
        auto p = std::make_unique<ToneShapeAudioProcessor>();
        setBand (*p, 1, BandDesign::peak, 700.0f, 2.0f, 9.0f);
        setBand (*p, 6, BandDesign::highPass, 150.0f, 0.8f, 0.0f);
        set (*p, "outputGain", -4.0f);
        return p;
    }, Signals::noise (16, 4000, 0.5f, 6), options);
}

// At 22050 Hz half the rate is 11025 Hz, so the 20 kHz setting lies above what the filters can
// represent. The types run through all seven, with Q at either end of its range and the gain at
// its top.
TEST (ToneShapeProcessing, NotANumberAndExtremeSettingsDoNoLastingHarm)
{
    auto p = makePrepared (256, 22050.0);
    for (int k = 0; k < 8; ++k)
        setBand (*p, k, k % 7, 20000.0f, k % 2 == 0 ? 0.1f : 24.0f, 24.0f);

    juce::AudioBuffer<float> spoiled (16, 256);
    spoiled.clear();
    // The three bad samples sit in different channels and at different places, so one run covers a
    // NaN, an infinity and a denormal number.
    spoiled.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    spoiled.setSample (9, 100, std::numeric_limits<float>::infinity());
    spoiled.setSample (3, 50, std::numeric_limits<float>::denorm_min());
    process (*p, spoiled);

    for (int i = 0; i < 20; ++i)
    {
        auto noise = Signals::noise (16, 256, 0.5f, i);
        process (*p, noise);
        // The first clean block may still carry remains of the bad samples; from the second on,
        // every channel must be finite.
        if (i > 0)
            for (int c = 0; c < 16; ++c)
                ASSERT_TRUE (std::isfinite (noise.getMagnitude (c, 0, 256))) << "block " << i << " channel " << c;
    }
}

TEST (ToneShapeProcessing, ThreadEditorComputesTheResponseWhileAudioRuns)
{
    // The audio thread alone designs the filters; another thread computing the curve
    // from the parameters and the published rate must not race with it.
    auto p = makePrepared (256);
    std::atomic<bool> running { true };

    // The audio thread owns its noise buffer. What the two threads share is the processor and the
    // running flag, which is atomic.
    std::thread audio ([&]
    {
        auto noise = Signals::noise (16, 256, 0.5f, 2);
        while (running.load())
        {
            juce::MidiBuffer midi;
            p->processBlock (noise, midi);
        }
    });

    // Adding up the results gives the computed curves a use and one number to check. The sum shows
    // only that they stay finite; a race itself would show in a run under a thread checker.
    double sum = 0.0;
    for (int i = 0; i < 300; ++i)
    {
        set (*p, bandId (i % 8, "_dBgain"), (float) (i % 25) - 12.0f);
        set (*p, bandId (i % 8, "_type"), (float) (i % 7));
        for (int k = 0; k < 8; ++k)
            sum += BandDesign::magnitude (BandDesign::design (p->getBandSettings (k), p->getDesignSampleRate()), 1000.0, p->getDesignSampleRate())
                 + p->bypassState[(size_t) k].load();
    }

    // The flag has to be cleared before the join, since the audio loop ends on nothing else.
    running = false;
    audio.join();
    EXPECT_TRUE (std::isfinite (sum));
}

//==============================================================================
TEST (ToneShapeProcessing, BandChangesFollowTheDoublePrecisionCascade)
{
    // Eight peaks in force from the start; then, at host-block boundaries, a band retuned
    // a little (it alone glides on a straight line, over 1024 samples, the others start
    // no glide), retuned far (the eight bands crossfade as one chain into the chain with
    // the new band), or bypassed and enabled again (its memory stands still meanwhile,
    // and it resumes where it stood, without a glide). The cascade in double precision
    // does the same.
    enum class Action { retune, retuneFar, bypass, enable };
    struct Change { int at, band; Action action; };
    struct Scenario { const char* name; int total, seed; std::vector<Change> changes; };
    const Scenario scenarios[] = {
        { "band 4 retuned a little", 5000, 11, { { 2000, 4, Action::retune } } },
        { "band 4 retuned far", 5000, 13, { { 2000, 4, Action::retuneFar } } },
        { "band 2 bypassed, then enabled", 4000, 12, { { 1000, 2, Action::bypass }, { 2000, 2, Action::enable } } },
    };
    // The changes are matched against block starts, so every `at` has to be a multiple of this or
    // it would not be applied. 1024 samples are 10 blocks and 24 samples, so a glide ends inside a
    // block, not on its border.
    constexpr int hostBlock = 100;
    // The reference glide needs conjugate zeros, which a peak has while A / (2Q) is below 1. For
    // the old setting that is 1.4125 / 1.6 = 0.88 and for `near` 1.3335 / 1.7 = 0.78, so the whole
    // description by one upper root applies.
    constexpr PeakBand near { 1300.0f, 0.85f, 5.0f }, far { 1800.0f, 2.5f, -12.0f };  // band 4 is { 1200, 0.8, 6 }

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        auto p = makePrepared (512);
        for (int k = 0; k < 8; ++k)
            setBand (*p, k, BandDesign::peak, eightPeaks[k].frequency, eightPeaks[k].q, eightPeaks[k].gainDb);
        p->reset();  // in force at once, no glide

        std::vector<ReferenceBiquad::Set> sets;
        for (const auto& band : eightPeaks)
            sets.push_back (cookbookPeak (band.frequency, band.q, band.gainDb));
        ReferenceCascade reference (sets, 16);

        const auto input = Signals::noise (16, scenario.total, 0.5f, scenario.seed);
        auto output = input;
        auto expected = toDouble (input);

        for (int start = 0; start < scenario.total; start += hostBlock)
        {
            // -1 matches no band, so after a bypass or an enable the check below demands that none
            // of the eight glides.
            int glidingBand = -1;
            bool changed = false, crossfades = false;

            for (const auto& change : scenario.changes)
            {
                if (change.at != start)
                    continue;

                changed = true;
                if (change.action == Action::retune || change.action == Action::retuneFar)
                {
                    const auto& to = change.action == Action::retune ? near : far;
                    setBand (*p, change.band, BandDesign::peak, to.frequency, to.q, to.gainDb);
                    const auto target = cookbookPeak (to.frequency, to.q, to.gainDb);

                    // The test itself decides which kind of transition is due, by the action. The
                    // glide checks after the block then confirm that the processor chose the same.
                    if (change.action == Action::retune)
                        reference.glideTo ((size_t) change.band, target);
                    else
                        reference.crossfadeTo ((size_t) change.band, target);

                    glidingBand = change.band;
                    crossfades = change.action == Action::retuneFar;
                }
                else
                {
                    const bool bypass = change.action == Action::bypass;
                    set (*p, bandId (change.band, "_bypass"), bypass ? 1.0f : 0.0f);
                    reference.skip ((size_t) change.band, bypass);
                }
            }

            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 16, start, hostBlock);
            // The plug-in and the reference both learn of the change before this block, so their
            // transitions begin on the same sample.
            process (*p, block);
            reference.process (expected, start, hostBlock);

            // Looked at right after the changing block, when only 100 of the 1024 samples have
            // passed and any transition must still be running. In a crossfade all eight bands
            // report it, since the chain is exchanged as a whole.
            if (changed)
                for (int k = 0; k < 8; ++k)
                {
                    const auto& glide = p->getBandFilter (k).getGlide();
                    EXPECT_EQ (glide.isGliding(), crossfades || k == glidingBand) << "band " << k << " after the change at " << start;
                    EXPECT_EQ (glide.isCrossfading(), crossfades) << "band " << k << " after the change at " << start;
                }
        }

        // Sample by sample, before, along and after the change: single against double
        // precision differs by about 1e-5 here, a glide 9 % longer by 3e-2.
        for (int c = 0; c < 16; ++c)
            for (int n = 0; n < scenario.total; ++n)
                ASSERT_NEAR (output.getSample (c, n), expected.getSample (c, n), 5.0e-5) << "channel " << c << " sample " << n;
    }
}

// For each change and tone, the level limit comes from processors that hold one setting
// throughout. A processor that makes the change while the tone plays must then stay within it.
TEST (ToneShapeProcessing, ABandChangeSendsOutNoMoreThanTheLouderOfItsSettings)
{
    // The table of changes on band 5 (the others flat), on all 16 channels at -12 dBFS,
    // in host blocks of 256, against the steady outputs of equalisers that hold each
    // setting throughout (at a notch's centre the bands' single-precision sets, not the
    // notch, set what comes out: -44 dB of the input for Q 10 at 50 Hz).
    constexpr int band = 4;

    for (const auto& row : TransitionBound::table())
        for (double hz : TransitionBound::tonesFor (row))
        {
            const auto apply = [&] (ToneShapeAudioProcessor& p, const TransitionBound::Setting& s)
            {
                setBand (p, band, s.shape, (float) s.frequency, (float) s.q, (float) s.gainDb);
            };
            // Hides the processor behind a function of the buffer alone, the form the measuring
            // helpers take. It keeps a reference, so the processor must outlive it.
            const auto processWith = [] (ToneShapeAudioProcessor& p)
            {
                return [&p] (juce::AudioBuffer<float>& b) { process (p, b); };
            };
            const int settle = TransitionBound::settleFor (row.settings(), sampleRate);

            double louder = 0.0;
            // Every setting of the row counts, including ones passed through on the way, and the
            // loudest steady level becomes the measure.
            for (const auto& s : row.settings())
            {
                auto holding = makePrepared (256);
                apply (*holding, s);
                // Puts the setting in force at once, so no transition from the defaults enters the
                // steady measurement.
                holding->reset();
                louder = std::max (louder, TransitionBound::steadyAmplitude (processWith (*holding), hz, sampleRate, 16, 256,
                                                                             settle + 12288));
            }

            auto p = makePrepared (256);
            apply (*p, row.from);
            p->reset();

            std::vector<int> offsets;
            for (const auto& c : row.changes)
                offsets.push_back (c.at);

            const double largest = TransitionBound::largestOutput (
                processWith (*p),
                [&] (int at)
                {
                    // The callback is given only an offset, so it finds the change that belongs
                    // there; the offsets came from the same list.
                    for (const auto& c : row.changes)
                        if (c.at == at)
                            apply (*p, c.to);
                },
                offsets, hz, sampleRate, 16, 256, settle);

            // The limit takes gains, whereas louder is an output level, hence the division by the
            // input amplitude. The message compares two levels and needs no conversion.
            EXPECT_LE (largest, TransitionBound::limit (std::vector<double> { louder / TransitionBound::amplitude }))
                << row.name << ", " << hz << " Hz: " << TransitionBound::excess (largest, louder);
        }
}

TEST (ToneShapeProcessing, BandsThatTradePlacesSendOutNoMoreThanTheLouderChain)
{
    // Bands 2 and 3 trade their settings in one block (as a preset recalled while playing
    // does): the equaliser's response is the same before and after.
    for (const auto& row : TransitionBound::chainTable())
        for (double hz : TransitionBound::tones)
        {
            auto p = makePrepared (256);
            const auto apply = [&] (const std::vector<TransitionBound::Setting>& settings)
            {
                // Setting k goes to band index k + 1, which is band 2 for the first and band 3 for
                // the second in the count from 1.
                for (size_t k = 0; k < settings.size(); ++k)
                {
                    const auto& s = settings[k];
                    setBand (*p, 1 + (int) k, s.shape, (float) s.frequency, (float) s.q, (float) s.gainDb);
                }
            };
            apply (row.from);
            p->reset();

            const double largest = TransitionBound::largestOutput ([&] (juce::AudioBuffer<float>& b) { process (*p, b); },
                                                                   [&] (int) { apply (row.to); }, { 0 }, hz, sampleRate, 16, 256);

            // This is already a gain, so it goes into the limit as it is and is multiplied by the
            // amplitude only for the message. The test above has it the other way round.
            const double louder = row.louderGain (hz, sampleRate);
            EXPECT_LE (largest, TransitionBound::limit (std::vector<double> { louder }))
                << row.name << ", " << hz << " Hz: " << TransitionBound::excess (largest, TransitionBound::amplitude * louder);
        }
}

// A crossfade lasts 1024 samples, four blocks of 256. Block 4 does the first quarter, blocks 5 to
// 11 are bypassed, and blocks 12 to 14 do the rest, so the waiting change of band 2 cannot start
// before block 15.
TEST (ToneShapeProcessing, ABandBypassedDuringACrossfadeFinishesItWhenEnabledAgain)
{
    // Band 5 turns from a peak into a low pass (the chain crossfades), is bypassed a
    // quarter of the way through and enabled again later: it finishes its crossfade on
    // its own (the other bands are done by then), a change of band 2 meanwhile waits for
    // it, and in the end the equaliser sounds as one that was set up so from the start.
    const auto input = Signals::noise (16, 48 * 256, 0.5f, 31);
    auto changed = makePrepared (256), settled = makePrepared (256);
    setBand (*changed, 4, BandDesign::peak, 500.0f, 1.0f, 12.0f);
    changed->reset();
    // The gain of 12 dB is kept with the low pass so that both processors end up with the same
    // parameter values.
    setBand (*settled, 4, BandDesign::lowPass, 500.0f, 1.0f, 12.0f);
    setBand (*settled, 1, BandDesign::highShelf, 3000.0f, 0.7f, -6.0f);
    settled->reset();

    auto a = input, b = input;

    for (int block = 0; block < 48; ++block)
    {
        if (block == 4)
            setBand (*changed, 4, BandDesign::lowPass, 500.0f, 1.0f, 12.0f);
        if (block == 5)
            set (*changed, bandId (4, "_bypass"), 1.0f);
        if (block == 12)
            set (*changed, bandId (4, "_bypass"), 0.0f);
        if (block == 13)
        {
            // Checked before block 13 is processed: two of the four quarters are done, so band 5
            // must still be crossfading when the change of band 2 arrives.
            EXPECT_TRUE (changed->getBandFilter (4).getGlide().isCrossfading());
            setBand (*changed, 1, BandDesign::highShelf, 3000.0f, 0.7f, -6.0f);
        }

        juce::AudioBuffer<float> pieceA (a.getArrayOfWritePointers(), 16, block * 256, 256);
        juce::AudioBuffer<float> pieceB (b.getArrayOfWritePointers(), 16, block * 256, 256);
        process (*changed, pieceA);
        process (*settled, pieceB);

        if (block == 13)
            EXPECT_FALSE (changed->getBandFilter (1).getGlide().isGliding()) << "band 2 waits";
    }

    // By block 47 the waiting change has had ample time to start and finish, so a band still
    // moving would mean that a transition had got stuck.
    for (int k = 0; k < 8; ++k)
        EXPECT_FALSE (changed->getBandFilter (k).getGlide().isGliding()) << "band " << k;

    // Only the last eight blocks are compared. The two processors have different pasts, and their
    // filter memories need time to converge to within 1e-4.
    for (int c = 0; c < 16; ++c)
        for (int n = 40 * 256; n < 48 * 256; ++n)
            ASSERT_NEAR (a.getSample (c, n), b.getSample (c, n), 1.0e-4) << "channel " << c << " sample " << n;
}

TEST (ToneShapeProcessing, NonFiniteParameterValuesReadAsTheLastFiniteOnes)
{
    // A host's NaN reaches the raw value unchanged (the framework only asserts), and a raw
    // value can hold anything. Processor b receives one while a glide is under way; it
    // must go on exactly as processor a, which never sees it. Just before it, b's raw
    // value held another finite value for a moment, which only b's editor read (the
    // curve reads every band): the audio thread never took it, so it must not come back
    // in place of the NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // `value` is the non-finite number that stays in place, `editorOnly` the finite one that is
    // there only briefly before it.
    struct Case { const char* id; float value, editorOnly; };
    // Each finite value differs from the setting in force, for instance 4000 Hz against 1500 Hz,
    // so taking it up by mistake would alter the output.
    const Case cases[] = {
        { "EQ3_freq", nan, 4000.0f },  { "EQ3_freq", inf, 4000.0f },   { "EQ3_Q", nan, 6.0f },
        { "EQ3_Q", inf, 6.0f },        { "EQ3_dBgain", nan, 12.0f },   { "EQ3_dBgain", -inf, 12.0f },
        { "EQ5_type", nan, 3.0f },     { "EQ5_type", -inf, 3.0f },     { "EQ5_bypass", nan, 1.0f },
        { "outputGain", nan, 6.0f },   { "outputGain", inf, 6.0f },
    };

    // Called once for each of the two processors, which gives them the same history up to the
    // block where the bad value is stored.
    const auto makeProcessor = []
    {
        auto p = makePrepared (256);
        setBand (*p, 3, BandDesign::peak, 1500.0f, 2.0f, 9.0f);
        setBand (*p, 5, BandDesign::lowShelf, 300.0f, 0.8f, -6.0f);
        set (*p, "outputGain", -3.0f);
        p->reset();
        setBand (*p, 3, BandDesign::peak, 1500.0f, 2.0f, -4.0f);  // glides from the next block
        return p;
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (juce::String (test.id) + " = " + juce::String (test.value) + " after "
                      + juce::String (test.editorOnly) + " read by the editor alone");
        auto a = makeProcessor(), b = makeProcessor();
        // -1 stands for no difference. The loop ends at the first differing block, so the message
        // names where the trouble began.
        int firstDifferentBlock = -1;

        for (int block = 0; block < 12 && firstDifferentBlock < 0; ++block)
        {
            if (block == 2)
            {
                // Writing to the atomic directly goes round the parameter's own conversion and its
                // range, so the non-finite number arrives unchanged.
                auto* raw = b->getParameters().getRawParameterValue (test.id);
                raw->store (test.editorOnly);
                // The results are dropped on purpose; what counts is that every band was read from
                // outside the audio thread while the passing value was in place.
                for (int k = 0; k < 8; ++k)
                    b->getBandSettings (k);
                raw->store (test.value);
            }

            // The block number is the seed, so both processors get the same noise and the noise
            // differs from block to block.
            auto expected = Signals::noise (16, 256, 0.5f, block);
            auto actual = expected;
            process (*a, expected);
            process (*b, actual);

            // The bytes must be equal, since both processors should carry out the same arithmetic.
            // It would also catch a NaN in one output, which an ordinary comparison of numbers
            // handles badly.
            for (int c = 0; c < 16; ++c)
                if (std::memcmp (expected.getReadPointer (c), actual.getReadPointer (c), sizeof (float) * 256) != 0)
                    firstDifferentBlock = block;
        }

        EXPECT_EQ (firstDifferentBlock, -1) << "the output differs from this block on";

        // The editor's curve sees the same bands.
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (BandDesign::design (a->getBandSettings (k), sampleRate), BandDesign::design (b->getBandSettings (k), sampleRate))
                << "band " << k;
    }
}
