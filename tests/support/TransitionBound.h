#pragma once

#include "ReferenceBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

/** What a change of a filter's settings may send out while the filter moves from the old
    setting to the new one: no more than the louder of the settings' own steady outputs
    (by 1 dB), for sines at 50 Hz, 500 Hz and 5 kHz. A floor 50 dB below the input keeps
    the comparison meaningful where both settings all but cancel a tone.

    run() drives something that filters blocks with a sine on every channel (each channel
    at its own phase, so the change meets the sine at many points of its period), lets it
    settle on the old setting, makes the changes at their sample offsets (always at a
    block's start) and reports the largest output sample from the first change on.

    table() is the table of changes the equaliser's bands face: every shape into every
    other, each shape's frequency from 100 Hz to 10 kHz and back, gain jumps of 24 dB each
    way, Q from 0.1 to 10 and back, changes that arrive in the middle of a transition, and
    changes heard at a band's own centre: a notch, a band pass and a peak whose Q jumps
    with a tone on its centre frequency (where a notch cancels the tone before and after,
    so that the floor and the rounding of the sets to single precision are all the bound
    leaves), and a notch turned into a deep cut or back. */
namespace TransitionBound
{
    constexpr double tones[] = { 50.0, 500.0, 5000.0 };
    constexpr double marginDb = 1.0;
    constexpr double floorDb = -50.0;
    constexpr double amplitude = 0.25;  // -12 dBFS

    /** One band setting. */
    struct Setting
    {
        int shape = ReferenceBiquad::peak;
        double frequency = 1000.0, q = 0.7071, gainDb = 12.0;

        ReferenceBiquad::Set at (double sampleRate) const
        {
            return ReferenceBiquad::band (shape, frequency, q, gainDb, sampleRate);
        }
    };

    struct Change
    {
        int at;  // samples after the first change (a multiple of the block size)
        Setting to;
    };

    struct Row
    {
        std::string name;
        Setting from;
        std::vector<Change> changes;
        double ownTone = 0.0;  // Hz: a tone heard besides `tones` (a band's centre), or 0

        /** Every setting the row passes through. */
        std::vector<Setting> settings() const
        {
            std::vector<Setting> all { from };
            for (const auto& c : changes)
                all.push_back (c.to);
            return all;
        }
    };

    inline Setting setting (int shape, double frequency, double q = 0.7071, double gainDb = 12.0)
    {
        return { shape, frequency, q, gainDb };
    }

    /** The table of changes (see above). Shapes and Q changes at 500 Hz and 1 kHz (the
        latter keeps a notch's centre off the tones, where both settings cancel the tone
        and only the floor would be left to compare with); mid-transition changes arrive
        512 samples after the first. */
    inline std::vector<Row> table()
    {
        using namespace ReferenceBiquad;
        std::vector<Row> rows;
        const auto name = [] (int shape, const std::string& what) { return std::string (shapeName (shape)) + " " + what; };

        for (int a = 0; a < numShapes; ++a)
            for (int b = 0; b < numShapes; ++b)
                if (a != b)
                    rows.push_back ({ std::string (shapeName (a)) + " into " + shapeName (b) + " at 500 Hz",
                                      setting (a, 500.0), { { 0, setting (b, 500.0) } } });

        for (int a = 0; a < numShapes; ++a)
        {
            rows.push_back ({ name (a, "100 Hz to 10 kHz"), setting (a, 100.0), { { 0, setting (a, 10000.0) } } });
            rows.push_back ({ name (a, "10 kHz to 100 Hz"), setting (a, 10000.0), { { 0, setting (a, 100.0) } } });
            rows.push_back ({ name (a, "Q 0.1 to 10"), setting (a, 1000.0, 0.1), { { 0, setting (a, 1000.0, 10.0) } } });
            rows.push_back ({ name (a, "Q 10 to 0.1"), setting (a, 1000.0, 10.0), { { 0, setting (a, 1000.0, 0.1) } } });

            if (a == lowShelf || a == peak || a == highShelf)  // the others ignore the gain
            {
                rows.push_back ({ name (a, "-24 dB to +24 dB"), setting (a, 500.0, 0.7071, -24.0),
                                  { { 0, setting (a, 500.0, 0.7071, 24.0) } } });
                rows.push_back ({ name (a, "+24 dB to -24 dB"), setting (a, 500.0, 0.7071, 24.0),
                                  { { 0, setting (a, 500.0, 0.7071, -24.0) } } });
            }
        }

        rows.push_back ({ "peak into low pass, into high pass halfway", setting (peak, 500.0),
                          { { 0, setting (lowPass, 500.0) }, { 512, setting (highPass, 500.0) } } });
        rows.push_back ({ "low pass 10 kHz to 100 Hz, back halfway", setting (lowPass, 10000.0),
                          { { 0, setting (lowPass, 100.0) }, { 512, setting (lowPass, 10000.0) } } });
        rows.push_back ({ "peak 1 kHz to 1.1 kHz, into low pass halfway", setting (peak, 1000.0),
                          { { 0, setting (peak, 1100.0) }, { 512, setting (lowPass, 1000.0) } } });
        rows.push_back ({ "peak +24 dB to -24 dB, back halfway", setting (peak, 500.0, 0.7071, 24.0),
                          { { 0, setting (peak, 500.0, 0.7071, -24.0) }, { 512, setting (peak, 500.0, 0.7071, 24.0) } } });
        rows.push_back ({ "high shelf 100 Hz to 10 kHz, into notch at 5 kHz halfway", setting (highShelf, 100.0),
                          { { 0, setting (highShelf, 10000.0) }, { 512, setting (notch, 5000.0, 2.0) } } });

        // At a band's own centre (one of the tones).
        for (int a : { notch, bandPass, peak })
            for (double hz : tones)
            {
                const auto at = " at " + juce::String (hz, 0).toStdString() + " Hz";
                rows.push_back ({ name (a, "Q 0.1 to 10" + at), setting (a, hz, 0.1), { { 0, setting (a, hz, 10.0) } } });
                rows.push_back ({ name (a, "Q 10 to 0.1" + at), setting (a, hz, 10.0), { { 0, setting (a, hz, 0.1) } } });
            }

        rows.push_back ({ "notch Q 0.6 to 16 at 186 Hz", setting (notch, 186.0, 0.6), { { 0, setting (notch, 186.0, 16.0) } }, 186.0 });
        rows.push_back ({ "notch Q 0.1 to 10 at 500 Hz, to 3 halfway", setting (notch, 500.0, 0.1),
                          { { 0, setting (notch, 500.0, 10.0) }, { 512, setting (notch, 500.0, 3.0) } } });
        rows.push_back ({ "notch Q 10 to 0.1 at 50 Hz, to 1 halfway", setting (notch, 50.0, 10.0),
                          { { 0, setting (notch, 50.0, 0.1) }, { 512, setting (notch, 50.0, 1.0) } } });

        for (double hz : { 50.0, 500.0 })
        {
            const auto at = " at " + juce::String (hz, 0).toStdString() + " Hz";
            rows.push_back ({ "notch Q 10 into peak -24 dB" + at, setting (notch, hz, 10.0),
                              { { 0, setting (peak, hz, 10.0, -24.0) } } });
            rows.push_back ({ "peak -24 dB Q 10 into notch" + at, setting (peak, hz, 10.0, -24.0),
                              { { 0, setting (notch, hz, 10.0) } } });
        }

        // A cut that holds a tone down without cancelling it, turned into one that cancels
        // it: the incoming band lets the tone through while it builds up.
        rows.push_back ({ "peak -18 dB Q 10 into notch Q 10 at 500 Hz", setting (peak, 500.0, 10.0, -18.0),
                          { { 0, setting (notch, 500.0, 10.0) } } });
        rows.push_back ({ "peak -12 dB Q 10 into notch Q 10 at 1 kHz", setting (peak, 1000.0, 10.0, -12.0),
                          { { 0, setting (notch, 1000.0, 10.0) } }, 1000.0 });
        rows.push_back ({ "peak -18 dB Q 24 into peak -24 dB Q 24 at 200 Hz", setting (peak, 200.0, 24.0, -18.0),
                          { { 0, setting (peak, 200.0, 24.0, -24.0) } }, 200.0 });
        return rows;
    }

    /** The tones a row is heard with: `tones`, and the row's own. */
    inline std::vector<double> tonesFor (const Row& row)
    {
        std::vector<double> all (std::begin (tones), std::end (tones));
        if (row.ownTone > 0.0 && std::find (all.begin(), all.end(), row.ownTone) == all.end())
            all.push_back (row.ownTone);
        return all;
    }

    /** Samples to run before a change so that the start of the sine has died away in
        every setting (below 1e-6 of it), in whole multiples of 1024 and at least `least`:
        a band that rings long (a notch of Q 10 at 50 Hz: a time constant of some 3000
        samples at 48 kHz) would otherwise still carry its start when the change comes. */
    inline int settleFor (const std::vector<Setting>& settings, double sampleRate, int least = 12288)
    {
        double longest = 0.0;

        for (const auto& s : settings)
        {
            const auto c = s.at (sampleRate);
            const auto d = std::sqrt (std::complex<double> (c[3] * c[3] - 4.0 * c[4]));
            const double radius = std::max (std::abs (0.5 * (-c[3] + d)), std::abs (0.5 * (-c[3] - d)));
            if (radius > 0.0 && radius < 1.0)
                longest = std::max (longest, -1.0 / std::log (radius));
        }

        const int samples = std::max (least, (int) std::ceil (14.0 * longest));
        return (samples + 1023) / 1024 * 1024;
    }

    /** A change of several bands of a chain at once: every band from its setting in `from`
        to its setting in `to`. */
    struct ChainRow
    {
        std::string name;
        std::vector<Setting> from, to;

        /** The gain of the louder chain (before or after) at `hz`. */
        double louderGain (double hz, double sampleRate) const
        {
            double before = 1.0, after = 1.0;
            for (const auto& s : from)
                before *= ReferenceBiquad::magnitude (s.at (sampleRate), hz, sampleRate);
            for (const auto& s : to)
                after *= ReferenceBiquad::magnitude (s.at (sampleRate), hz, sampleRate);
            return std::max (before, after);
        }
    };

    /** Bands that trade places at once, so that the chain's response is the same before
        and after (in between, old and new bands together must not be heard). */
    inline std::vector<ChainRow> chainTable()
    {
        using namespace ReferenceBiquad;
        return {
            { "a low pass at 200 Hz and a high pass at 5 kHz trade bands",
              { setting (lowPass, 200.0), setting (highPass, 5000.0) }, { setting (highPass, 5000.0), setting (lowPass, 200.0) } },
            { "a +24 dB peak and a low pass at 500 Hz trade bands",
              { setting (peak, 500.0, 0.7071, 24.0), setting (lowPass, 500.0) },
              { setting (lowPass, 500.0), setting (peak, 500.0, 0.7071, 24.0) } },
        };
    }

    /** The most a tone of `hz` at `amplitude` may come out at, given the gains of the
        settings at that frequency. */
    inline double limit (const std::vector<double>& gains)
    {
        const double louder = *std::max_element (gains.begin(), gains.end());
        return amplitude * (louder * std::pow (10.0, marginDb / 20.0) + std::pow (10.0, floorDb / 20.0));
    }

    /** A setting's set as a filter holds it: each value rounded to single precision. At
        a notch's centre that rounding, not the notch, sets the steady output: -33 dB of
        the input for Q 10 at 50 Hz. */
    inline ReferenceBiquad::Set held (const ReferenceBiquad::Set& c)
    {
        ReferenceBiquad::Set rounded;
        for (size_t i = 0; i < c.size(); ++i)
            rounded[i] = (double) (float) c[i];
        return rounded;
    }

    /** The gain of the louder of a row's settings at `hz`: the analytic gains of the sets
        as a filter holds them. */
    inline double louderGain (const Row& row, double hz, double sampleRate)
    {
        double louder = 0.0;
        for (const auto& s : row.settings())
            louder = std::max (louder, ReferenceBiquad::magnitude (held (s.at (sampleRate)), hz, sampleRate));
        return louder;
    }

    /** The limit for a row's settings as held sections at `sampleRate`. */
    inline double limit (const Row& row, double hz, double sampleRate)
    {
        return limit (std::vector<double> { louderGain (row, hz, sampleRate) });
    }

    /** How far a largest output lies above the louder setting's steady output, as text. */
    inline std::string excess (double largest, double louderOutput)
    {
        return juce::String (20.0 * std::log10 (largest / louderOutput), 1).toStdString()
               + " dB above the louder setting's " + juce::String (louderOutput, 4).toStdString();
    }

    inline std::string excess (const Row& row, double hz, double sampleRate, double largest)
    {
        return excess (largest, amplitude * louderGain (row, hz, sampleRate));
    }

    /** Drives `process` (called once per block with a buffer of numChannels channels) with
        a sine of `hz` at `amplitude`, channel c at phase c / numChannels of a period. First
        `settle` samples; then, before the block that starts `at` samples later,
        `change (at)` for each offset in `offsets`; then `after` samples more. Returns the
        largest output sample from the first change on. */
    inline double largestOutput (const std::function<void (juce::AudioBuffer<float>&)>& process,
                                 const std::function<void (int)>& change, const std::vector<int>& offsets, double hz,
                                 double sampleRate, int numChannels, int blockSize, int settle = 12288, int after = 8192)
    {
        juce::AudioBuffer<float> block (numChannels, blockSize);
        double largest = 0.0;
        const int total = settle + after;

        // Each channel's sine as a turning phasor (double precision: far below a float's
        // rounding over these lengths).
        const std::complex<double> turn = std::polar (1.0, 2.0 * M_PI * hz / sampleRate);
        std::vector<std::complex<double>> phase;
        for (int c = 0; c < numChannels; ++c)
            phase.push_back (std::polar (amplitude, 2.0 * M_PI * c / numChannels));

        for (int start = 0; start < total; start += blockSize)
        {
            const int offset = start - settle;
            for (int at : offsets)
                if (at == offset)
                    change (at);

            for (int c = 0; c < numChannels; ++c)
            {
                auto& z = phase[(size_t) c];
                for (int n = 0; n < blockSize; ++n, z *= turn)
                    block.setSample (c, n, (float) z.imag());
            }

            process (block);

            if (offset >= 0)
                for (int c = 0; c < numChannels; ++c)
                    largest = std::max (largest, (double) block.getMagnitude (c, 0, blockSize));
        }

        return largest;
    }

    /** The steady output of something that filters blocks, measured as a test would on a
        fresh instance holding a setting: `process` driven with the sine of largestOutput()
        for `settle` samples (a multiple of blockSize), and the amplitude of channel 0 over
        the last 9600 samples (whole periods of every tone) by projection. */
    inline double steadyAmplitude (const std::function<void (juce::AudioBuffer<float>&)>& process, double hz,
                                   double sampleRate, int numChannels, int blockSize, int settle = 24576)
    {
        constexpr int window = 9600;
        std::vector<float> tail;
        juce::AudioBuffer<float> block (numChannels, blockSize);
        const std::complex<double> turn = std::polar (1.0, 2.0 * M_PI * hz / sampleRate);
        std::vector<std::complex<double>> phase;
        for (int c = 0; c < numChannels; ++c)
            phase.push_back (std::polar (amplitude, 2.0 * M_PI * c / numChannels));

        for (int start = 0; start < settle; start += blockSize)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto& z = phase[(size_t) c];
                for (int n = 0; n < blockSize; ++n, z *= turn)
                    block.setSample (c, n, (float) z.imag());
            }

            process (block);

            if (start + blockSize > settle - window)
                for (int n = 0; n < blockSize; ++n)
                    if (start + n >= settle - window)
                        tail.push_back (block.getSample (0, n));
        }

        return ReferenceBiquad::sineAmplitude (tail.data(), 0, (int) tail.size(), hz, sampleRate);
    }
}
