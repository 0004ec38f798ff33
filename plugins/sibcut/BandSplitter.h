#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "KernelDispatch.h"
#include "MonoSmoothIIR.h"
#include "MultiSmoothIIR.h"

#include <array>
#include <memory>

/** The de-esser's frequency selectivity, twice over.

    Detection: the virtual microphone signal is band-limited to the sibilance band,
    high-pass at the lower edge, then low-pass at the upper edge (processDetector).

    Signal: every processed ambisonic channel is split into a low band, the sibilance
    band (middle) and a high band (split), the middle band is scaled sample by sample by
    the compressor's gain and the bands are summed again (combine):

        out = AP(fHi) LP(fLo) x - g LP(fHi) HP(fLo) x + HP(fHi) x

    (second-order Linkwitz-Riley bands alternate in polarity; AP is the all-pass LP - HP
    at the upper edge, which keeps the low band in phase with the upper crossover). With
    monitoring on, only -g LP(fHi) HP(fLo) x is output.

    Every section is a second-order Linkwitz-Riley filter (two first-order Butterworth
    sections at one frequency, bilinear transform with prewarping), -6 dB at its edge.

    The sections are linear even while they glide, and sections of one edge glide
    alike, so the sum is computed as

        out = LP(fHi) u + HP(fHi) (x - u) - g LP(fHi) HP(fLo) x,    u = LP(fLo) x,

    which is the sum above with one high-pass fewer. The five sections run together in
    one pass over the block (combine): each stretch of samples is interleaved once, runs
    through all five sections and the band sum, and is written back; no band is stored.
    The band edges are centre / 2^(w/2) and centre * 2^(w/2) for a width of w octaves,
    the upper one at most 20 kHz, and both below 0.49 fs so that every section stays
    stable at low sample rates. New coefficients glide inside the smoothed filters
    (BiquadGlide: a straight line, or a crossfade where the line would be louder than both
    ends): 1024 samples for the multichannel sections, the rate's equivalent of 1024
    samples at 44.1 kHz for the detector sections. When a band move makes a section
    crossfade, the five sections crossfade together as one network (and the detector's two
    as one chain): the old network on the input and the new one on its share of it, each
    band moving from the old network's to the new one's, so that no band is made of old
    and new sections together on the way (a middle band moved from 1 kHz to 14 kHz would
    otherwise pass a wide band from the old lower edge to the new upper one).

    prepare() and restart() where allocation is allowed; everything else allocates
    nothing (audio thread).
*/
class BandSplitter
{
public:
    static constexpr int maxChannels = 16;      // third order
    static constexpr float maxUpperEdge = 20000.0f;
    static constexpr float nyquistGuard = 0.49f;

    struct Edges
    {
        float low = 0.0f, high = 0.0f;  // Hz
    };

    /** Normalised biquad (a0 = 1). */
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    /** The band edges for a centre (Hz) and a width (octaves) at a sample rate. */
    static Edges computeEdges (float centreHz, float widthOctaves, double sampleRate) noexcept;

    /** The Linkwitz-Riley low-pass and high-pass sections at edge f (Hz), sample rate fs. */
    static void designSections (float edgeHz, float sampleRate, Section& lowPass, Section& highPass) noexcept;

    BandSplitter();

    /** Sizes the band buffers for `numChannels` (at most maxChannels) channels of
        blockSize samples and prepares the filters; forgets the designed edges, so the next
        setBand() designs every section for the new rate. Allocates. */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** Designs the sections of each edge that changed since the last design. The filters
        take the new coefficients at their next block, gliding. */
    void setBand (float centreHz, float widthOctaves) noexcept;

    /** Restarts every filter from silence at its current design, without a glide, and
        processes the first numProcessedChannels channels from now on. */
    void restart (int numProcessedChannels);

    /** A change of the processed channel count (the detected order changed): the
        multichannel sections process the new count and start again from silence. Audio
        thread; allocates nothing. */
    void setProcessedChannels (int numProcessedChannels) noexcept;

    /** Marks the start of a block's split. The input is read by combine() from its
        output buffer, which must still hold it; nothing is copied. */
    void copyInput (const juce::AudioBuffer<float>& input, int numChannels, int numSamples) noexcept;

    /** Band-limits channel 0 of `mic` in place over numSamples samples. A block whose
        result is not finite (an input sample that was not a number) comes out silent and
        the detector sections start again from silence. */
    void processDetector (juce::AudioBuffer<float>& mic, int numSamples) noexcept;

    /** Marks the split of channels 0..numChannels-1 in a block's call order (copyInput,
        split, combine); the sections themselves run in combine(), with the recombination. */
    void split (int numSamples, int numChannels) noexcept;

    /** Splits the block in `output` (the block given to copyInput) and writes the
        recombined (or, with monitorBand, the middle) band into `output`, the middle band
        scaled by gains[j] at sample j. Every section runs in monitor mode too, so that leaving it continues without a jump. Channels of
        `output` from numChannels up are cleared. As in processDetector, a block whose
        bands are not finite comes out silent and the sections start again from silence. */
    void combine (juce::AudioBuffer<float>& output, int numSamples, int numChannels,
                  const float* gains, bool monitorBand) noexcept;

    /** combine() through the given build of the section kernel rather than the one the
        process chose (the AVX2 one only where the processor has it, else the portable
        one: qor::runnableKernelPath): lets a test run both kernels on one input. */
    void combineWith (qor::KernelPath path, juce::AudioBuffer<float>& output, int numSamples, int numChannels,
                      const float* gains, bool monitorBand) noexcept;

    /** The build of the section kernel that combine() runs: AVX2 with FMA where
        qor::wideKernelsAllowed(), else the portable one. Fixed for the process. */
    static qor::KernelPath kernelPath() noexcept;

    Edges getDesignedEdges() const noexcept { return designed; }
    int getDetectorGlideLength() const noexcept;

private:
    using Mono = MonoSmoothIIR<float>;

    /** One multichannel section: the coefficients its owner wants, its glide towards
        them (1024 samples, as the suite's multichannel smoothed biquads glide: a straight
        line, or a crossfade where the line would be louder than both ends) and its
        transposed direct form II memory, a row of lanes per state, with a second memory for
        the section a crossfade fades out. */
    struct Stage
    {
        BiquadGlide glide;
        BiquadGlide::Coefficients wanted { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        alignas (32) std::array<float, maxChannels> s1 {};
        alignas (32) std::array<float, maxChannels> s2 {};
        alignas (32) std::array<float, maxChannels> o1 {};  // the outgoing section's, during a crossfade
        alignas (32) std::array<float, maxChannels> o2 {};
    };

    // The five multichannel sections, in this order:
    //   LP(fLo): u, the low band before its all-pass;  LP(fHi) of u;
    //   HP(fLo) of the middle band;  LP(fHi) of the middle band;  HP(fHi) of x - u.
    enum { lowBandLowPass, lowBandAllpassLowPass, midBandHighPass, midBandLowPass, highBandHighPass, numStages };

    static void write (const Section& section, juce::dsp::IIR::Coefficients<float>& coefficients) noexcept;
    /** The sections take up their wanted designs at the start of a block, as one network. */
    void takeNewDesigns() noexcept;
    void setActiveGroups (int numProcessedChannels) noexcept;
    void restartMultichannelSections() noexcept;
    /** Runs the five sections and the band sum over the first `lanes` lanes (whole groups
        of four) of `output` in place; lanes past `channels` run on silence. Returns false
        when the block's bands ended not finite. */
    bool runSections (qor::KernelPath path, juce::AudioBuffer<float>& output, int numSamples, int channels,
                      int lanes, const float* gains, bool monitorBand) noexcept;

    std::array<Stage, numStages> stages;
    int activeGroups = 0;   // groups of four channels the multichannel sections process
    // The two detector sections:
    std::unique_ptr<Mono> detectorLowPass;          // LP(fHi)
    std::unique_ptr<Mono> detectorHighPass;         // HP(fLo)

    double sampleRate = 0.0;
    int blockSize = 0;
    int numChannels = 0;
    Edges designed;  // the edges the sections were last designed for; 0 = none yet

    JUCE_DECLARE_NON_COPYABLE (BandSplitter)
};
