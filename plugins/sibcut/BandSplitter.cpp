#include "BandSplitter.h"
#include "KernelDispatch.h"
#include "VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"   // the vector helpers are always inlined
#endif

#if defined (__SSE__) || defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
    juce::dsp::IIR::Coefficients<float>::Ptr placeholderCoefficients()
    {
        // A stable notch near DC; every section is designed before it processes audio.
        return new juce::dsp::IIR::Coefficients<float> (0.9959784f, -1.9959702f, 1.0f,
                                                        1.0f, -1.9959702f, 0.9959784f);
    }

    //==============================================================================
    constexpr int chunkFrames = 64;   // frames interleaved per stretch: stays in the first-level cache
    constexpr int glideFrames = 32;   // samples of glide coefficients per table
    constexpr int sections = 5;
    constexpr int maxLanes = BandSplitter::maxChannels;

    using qor::lanes::Vec4;
    using qor::lanes::Vec8;
    using qor::lanes::load;
    using qor::lanes::store;

    /** What the kernel needs of the five sections (in the splitter's order) and of a block. */
    struct Network
    {
        float* s1[sections];
        float* s2[sections];
        float* o1[sections];                        // the outgoing sections' memory during a crossfade
        float* o2[sections];
        const float* steady[sections];              // the coefficients in force, when no section glides
        const float* outgoing[sections];            // the outgoing sections' coefficients during a crossfade
        float rows[sections][glideFrames * BiquadGlide::rowSize];  // glide tables: coefficients and weights per sample
        const float* gains;
        bool monitor;
        float lastLow[maxLanes], lastMid[maxLanes], lastHigh[maxLanes];  // the bands' last frame
        float heldLow[maxLanes], heldMid[maxLanes], heldHigh[maxLanes];  // the outgoing network's, in a crossfade
        bool crossfaded = false;  // the held bands were written
    };

    /** One sample of a section (transposed direct form II), c = b0, b1, b2, a1, a2. */
    template <typename V>
    __attribute__ ((always_inline)) inline V section (const V* c, V& s1, V& s2, V x) noexcept
    {
        const V y = c[0] * x + s1;
        s1 = (c[1] * x + s2) - c[3] * y;
        s2 = c[2] * x - c[4] * y;
        return y;
    }

    /** How the sections of a stretch run: at rest; on straight lines (per-frame
        coefficients from the tables); or as the outgoing network of a crossfade (at rest,
        with the outgoing sections' coefficients and memory). */
    enum class Motion { steady, gliding, outgoing };

    /** Frames of `lanes` interleaved lanes through the five sections and the band sum, in
        place, the sections' memory in registers. While gliding, section p's coefficients
        for frame n are row n of its table; the gains start at gains[0]. */
    template <typename V, int numVectors, Motion motion>
    __attribute__ ((always_inline)) inline void runFrames (Network& net, float* frames, const float* gains, int numFrames) noexcept
    {
        constexpr int width = (int) (sizeof (V) / sizeof (float));
        constexpr int lanes = width * numVectors;
        constexpr size_t nv = (size_t) numVectors;
        constexpr bool gliding = motion == Motion::gliding;
        constexpr bool held = motion == Motion::outgoing;

        V s1[sections][nv], s2[sections][nv], c[sections][5];
        V low[nv], mid[nv], high[nv];
        float* const* memory1 = held ? net.o1 : net.s1;
        float* const* memory2 = held ? net.o2 : net.s2;

        for (int p = 0; p < sections; ++p)
        {
            for (int j = 0; j < numVectors; ++j)
            {
                s1[p][j] = load<V> (memory1[p] + j * width);
                s2[p][j] = load<V> (memory2[p] + j * width);
            }

            if constexpr (! gliding)
                for (int i = 0; i < 5; ++i)
                    c[p][i] = (held ? net.outgoing[p][i] : net.steady[p][i]) - V {};
        }

        for (int j = 0; j < numVectors; ++j)
            low[j] = mid[j] = high[j] = V {};

        const bool monitor = net.monitor;

        for (int n = 0; n < numFrames; ++n)
        {
            if constexpr (gliding)
                for (int p = 0; p < sections; ++p)
                    for (int i = 0; i < 5; ++i)
                        c[p][i] = net.rows[p][n * BiquadGlide::rowSize + i] - V {};

            const V g = gains[n] - V {};
            float* frame = frames + n * lanes;

            for (int j = 0; j < numVectors; ++j)
            {
                const V x = load<V> (frame + j * width);
                const V u = section (c[0], s1[0][j], s2[0][j], x);
                low[j] = section (c[1], s1[1][j], s2[1][j], u);
                high[j] = section (c[4], s1[4][j], s2[4][j], x - u);
                mid[j] = section (c[3], s1[3][j], s2[3][j], section (c[2], s1[2][j], s2[2][j], x));

                // Linkwitz-Riley bands alternate in polarity: low - middle + high.
                store (frame + j * width, monitor ? -g * mid[j] : high[j] + (low[j] - g * mid[j]));
            }
        }

        for (int p = 0; p < sections; ++p)
            for (int j = 0; j < numVectors; ++j)
            {
                store (memory1[p] + j * width, s1[p][j]);
                store (memory2[p] + j * width, s2[p][j]);
            }

        float* lastLow = held ? net.heldLow : net.lastLow;
        float* lastMid = held ? net.heldMid : net.lastMid;
        float* lastHigh = held ? net.heldHigh : net.lastHigh;

        for (int j = 0; j < numVectors; ++j)
        {
            store (lastLow + j * width, low[j]);
            store (lastMid + j * width, mid[j]);
            store (lastHigh + j * width, high[j]);
        }
    }

    template <Motion motion>
    __attribute__ ((always_inline)) inline void runFramesAnyWidth (int groups, Network& net, float* frames, const float* gains, int numFrames) noexcept
    {
        switch (groups)
        {
            case 1:  runFrames<Vec4, 1, motion> (net, frames, gains, numFrames); break;
            case 2:  runFrames<Vec8, 1, motion> (net, frames, gains, numFrames); break;
            case 3:  runFrames<Vec4, 3, motion> (net, frames, gains, numFrames); break;
            default: runFrames<Vec8, 2, motion> (net, frames, gains, numFrames); break;
        }
    }

    /** The lanes' pointers of one stretch: a silent row for lanes past the last channel,
        a row that is thrown away for their output. */
    struct Lanes
    {
        const float* in[maxLanes];
        float* out[maxLanes];
    };

    /** Interleaves a stretch, runs it (gliding sections take a step per sample) and
        writes it back. */
    __attribute__ ((always_inline)) inline void runStretch (int groups, Network& net, BiquadGlide* const* glides, bool anyGliding,
                                                            const Lanes& lanesOf, float* frames, const float* gains, int numFrames) noexcept
    {
        const int lanes = groups * 4;

        for (int g = 0; g < groups; ++g)
            qor::lanes::interleaveFour (lanesOf.in + 4 * g, frames + 4 * g, lanes, numFrames);

        if (! anyGliding)
        {
            runFramesAnyWidth<Motion::steady> (groups, net, frames, gains, numFrames);
        }
        else
        {
            for (int start = 0; start < numFrames; start += glideFrames)
            {
                const int count = juce::jmin (glideFrames, numFrames - start);
                bool anyCrossfading = false;

                for (int p = 0; p < sections; ++p)
                    anyCrossfading = anyCrossfading || glides[p]->isCrossfading();

                if (anyCrossfading)
                {
                    // All sections crossfade at the same step (the network moves as one):
                    // the first section's table gives the weights, the others count
                    // steps. The outgoing network runs at rest on the frames, the incoming
                    // one at rest on its share of them, and the output (linear in the
                    // bands) moves from the one to the other.
                    glides[0]->fillSteps (net.rows[0], count);
                    for (int p = 1; p < sections; ++p)
                        glides[p]->advance (count);

                    float* stretch = frames + start * lanes;
                    alignas (32) float incoming[glideFrames * maxLanes];
                    const float* weights = net.rows[0];

                    for (int n = 0; n < count; ++n)
                    {
                        const float share = weights[n * BiquadGlide::rowSize + BiquadGlide::inputWeightEntry];
                        for (int l = 0; l < lanes; ++l)
                            incoming[n * lanes + l] = share * stretch[n * lanes + l];
                    }

                    runFramesAnyWidth<Motion::outgoing> (groups, net, stretch, gains + start, count);
                    runFramesAnyWidth<Motion::steady> (groups, net, incoming, gains + start, count);
                    net.crossfaded = true;

                    for (int n = 0; n < count; ++n)
                    {
                        const float w = weights[n * BiquadGlide::rowSize + BiquadGlide::outputWeightEntry];
                        for (int l = 0; l < lanes; ++l)
                            stretch[n * lanes + l] = (1.0f - w) * stretch[n * lanes + l] + w * incoming[n * lanes + l];
                    }
                }
                else
                {
                    for (int p = 0; p < sections; ++p)
                        glides[p]->fillSteps (net.rows[p], count);

                    runFramesAnyWidth<Motion::gliding> (groups, net, frames + start * lanes, gains + start, count);
                }
            }
        }

        for (int g = 0; g < groups; ++g)
            qor::lanes::deinterleaveFour (frames + 4 * g, lanesOf.out + 4 * g, lanes, numFrames);
    }

    using StretchKernel = void (*) (int, Network&, BiquadGlide* const*, bool, const Lanes&, float*, const float*, int) noexcept;

    void runStretchPlain (int groups, Network& net, BiquadGlide* const* glides, bool anyGliding,
                          const Lanes& lanesOf, float* frames, const float* gains, int numFrames) noexcept
    {
        runStretch (groups, net, glides, anyGliding, lanesOf, frames, gains, numFrames);
    }

   #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
    /** The same for processors with AVX2 and FMA (chosen at run time). */
    __attribute__ ((target ("avx2,fma")))
    void runStretchAvx2 (int groups, Network& net, BiquadGlide* const* glides, bool anyGliding,
                         const Lanes& lanesOf, float* frames, const float* gains, int numFrames) noexcept
    {
        runStretch (groups, net, glides, anyGliding, lanesOf, frames, gains, numFrames);
    }

    StretchKernel stretchKernelFor (qor::KernelPath path) noexcept
    {
        return qor::runnableKernelPath (path) == qor::KernelPath::wide ? runStretchAvx2 : runStretchPlain;
    }
   #else
    StretchKernel stretchKernelFor (qor::KernelPath) noexcept { return runStretchPlain; }
   #endif
}

//==============================================================================
BandSplitter::Edges BandSplitter::computeEdges (float centreHz, float widthOctaves, double sampleRate) noexcept
{
    // 2^(w/2) as sqrt(2)^w, in single precision.
    const float r = std::pow (1.4142135f, widthOctaves);

    Edges edges;
    edges.low = centreHz / r;
    edges.high = std::min (centreHz * r, maxUpperEdge);

    // At low sample rates a wide or high band would put an edge at or beyond Nyquist,
    // where the design is unusable; both stay below 0.49 fs.
    const float limit = nyquistGuard * (float) sampleRate;
    edges.low = std::min (edges.low, limit);
    edges.high = std::min (edges.high, limit);
    return edges;
}

void BandSplitter::designSections (float edgeHz, float sampleRate, Section& lowPass, Section& highPass) noexcept
{
    const auto k = (float) std::tan (juce::MathConstants<double>::pi * (double) edgeHz / (double) sampleRate);
    const float k2 = k * k;
    const float u = k2 + 2.0f * k + 1.0f;
    const float a1 = 2.0f * (k2 - 1.0f) / u;
    const float a2 = (k2 - 2.0f * k + 1.0f) / u;

    lowPass = { k2 / u, 2.0f * k2 / u, k2 / u, a1, a2 };
    highPass = { 1.0f / u, -2.0f / u, 1.0f / u, a1, a2 };
}

//==============================================================================
BandSplitter::BandSplitter()
{
    for (auto& stage : stages)
    {
        stage.glide.glideLength = 1024;
        stage.glide.install (stage.wanted);
    }

    detectorLowPass = std::make_unique<Mono> (placeholderCoefficients());
    detectorHighPass = std::make_unique<Mono> (placeholderCoefficients());

    // The process's kernel is chosen where a splitter is built, never in a block: its
    // first use initialises a static, which the runtime does under a lock.
    kernelPath();
}

void BandSplitter::prepare (double newSampleRate, int newBlockSize, int newNumChannels)
{
    newNumChannels = juce::jlimit (1, maxChannels, newNumChannels);
    newBlockSize = std::max (1, newBlockSize);

    if (newSampleRate != sampleRate || newBlockSize != blockSize || newNumChannels != numChannels)
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        numChannels = newNumChannels;

        activeGroups = (numChannels + 3) / 4;
        restartMultichannelSections();

        for (auto* filter : { detectorLowPass.get(), detectorHighPass.get() })
        {
            filter->glideLength = Mono::glideLengthFor (sampleRate);
            filter->reset();
        }
    }

    // The next setBand designs every section for this rate.
    designed = {};
}

int BandSplitter::getDetectorGlideLength() const noexcept
{
    return detectorLowPass->glideLength;
}

void BandSplitter::write (const Section& s, juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
{
    assignBiquad (coefficients, s.b0, s.b1, s.b2, 1.0f, s.a1, s.a2);
}

void BandSplitter::setBand (float centreHz, float widthOctaves) noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto edges = computeEdges (centreHz, widthOctaves, sampleRate);
    const auto fs = (float) sampleRate;
    Section lowPass, highPass;
    const auto want = [this] (int stage, const Section& s)
    {
        stages[(size_t) stage].wanted = { s.b0, s.b1, s.b2, s.a1, s.a2 };
    };

    if (edges.low != designed.low)
    {
        designSections (edges.low, fs, lowPass, highPass);
        want (midBandHighPass, highPass);
        want (lowBandLowPass, lowPass);
        write (highPass, *detectorHighPass->coefficients);
        designed.low = edges.low;
    }

    if (edges.high != designed.high)
    {
        designSections (edges.high, fs, lowPass, highPass);
        want (highBandHighPass, highPass);
        want (midBandLowPass, lowPass);
        want (lowBandAllpassLowPass, lowPass);
        write (lowPass, *detectorLowPass->coefficients);
        designed.high = edges.high;
    }
}

void BandSplitter::setActiveGroups (int numProcessedChannels) noexcept
{
    const int channels = juce::jlimit (0, numChannels, numProcessedChannels);
    const int groups = (numChannels + 3) / 4;
    activeGroups = std::min (groups, (channels + 3) / 4);
}

void BandSplitter::restart (int numProcessedChannels)
{
    if (numChannels == 0)
        return;

    restartMultichannelSections();

    for (auto* filter : { detectorLowPass.get(), detectorHighPass.get() })
        filter->reset();

    setActiveGroups (numProcessedChannels);
}

void BandSplitter::setProcessedChannels (int numProcessedChannels) noexcept
{
    setActiveGroups (numProcessedChannels);
    restartMultichannelSections();
}

void BandSplitter::restartMultichannelSections() noexcept
{
    // From silence, at the wanted coefficients without a glide (a set that is not
    // finite leaves the coefficients in force as they are).
    for (auto& stage : stages)
    {
        stage.s1.fill (0.0f);
        stage.s2.fill (0.0f);
        stage.o1.fill (0.0f);
        stage.o2.fill (0.0f);
        stage.glide.install (stage.wanted);
    }
}

//==============================================================================
void BandSplitter::copyInput (const juce::AudioBuffer<float>&, int, int) noexcept
{
    // combine() reads the input from its output buffer.
}

void BandSplitter::split (int, int) noexcept
{
    // The sections run in combine(), in one pass with the recombination.
}

void BandSplitter::processDetector (juce::AudioBuffer<float>& mic, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels == 0)
        return;

    juce::dsp::AudioBlock<float> block (mic.getArrayOfWritePointers(), 1, (size_t) numSamples);
    Mono::processCascade (*detectorHighPass, *detectorLowPass, juce::dsp::ProcessContextReplacing<float> (block));

    // A sample that is not a number would stay in the sections for good: drop the block's
    // detection signal and start the sections again from silence.
    if (! std::isfinite (mic.getSample (0, numSamples - 1)))
    {
        mic.clear (0, 0, numSamples);
        detectorHighPass->reset();
        detectorLowPass->reset();
    }
}

qor::KernelPath BandSplitter::kernelPath() noexcept
{
    // Chosen once per process, at the first splitter's construction (QOR_PORTABLE_KERNELS=1
    // rules the AVX2 build out); off x86 there is only the portable one.
    static const qor::KernelPath path = stretchKernelFor (qor::chosenKernelPath()) == runStretchPlain
                                          ? qor::KernelPath::portable : qor::KernelPath::wide;
    return path;
}

void BandSplitter::takeNewDesigns() noexcept
{
    // The network moves as a whole: while it crossfades, new designs wait; when one
    // section must crossfade, all do (those whose design did not change, to themselves),
    // so that each band moves from the old network's to the new network's and no band is
    // ever made of old and new sections together. A crossfade takes each section's memory
    // along to its outgoing section and starts the incoming one from silence.
    bool crossfading = false;
    for (const auto& stage : stages)
        crossfading = crossfading || stage.glide.isCrossfading();

    if (crossfading)
        return;

    bool crossfades = false;
    for (auto& stage : stages)
        crossfades = stage.glide.retarget (stage.wanted) == BiquadGlide::Transition::crossfade || crossfades;

    if (! crossfades)
        return;

    for (auto& stage : stages)
    {
        stage.glide.crossfadeTo (stage.glide.target());
        stage.o1 = stage.s1;
        stage.o2 = stage.s2;
        stage.s1.fill (0.0f);
        stage.s2.fill (0.0f);
    }
}

bool BandSplitter::runSections (qor::KernelPath path, juce::AudioBuffer<float>& output, int numSamples, int channels,
                                int lanes, const float* gains, bool monitorBand) noexcept
{
    const StretchKernel kernel = stretchKernelFor (path);

    Network net;
    BiquadGlide* glides[numStages];
    bool anyGliding = false;

    takeNewDesigns();

    for (int p = 0; p < numStages; ++p)
    {
        auto& stage = stages[(size_t) p];
        anyGliding = anyGliding || stage.glide.isGliding();
        glides[p] = &stage.glide;
        net.s1[p] = stage.s1.data();
        net.s2[p] = stage.s2.data();
        net.o1[p] = stage.o1.data();
        net.o2[p] = stage.o2.data();
        net.steady[p] = stage.glide.current().data();
        net.outgoing[p] = stage.glide.outgoing().data();
    }

    net.gains = gains;
    net.monitor = monitorBand;

    static const float silence[chunkFrames] {};
    float discard[chunkFrames];
    alignas (32) float frames[chunkFrames * maxLanes];

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        const int count = std::min (chunkFrames, numSamples - start);
        Lanes lanesOf;

        for (int l = 0; l < lanes; ++l)
        {
            lanesOf.in[l] = l < channels ? output.getReadPointer (l, start) : silence;
            lanesOf.out[l] = l < channels ? output.getWritePointer (l, start) : discard;
        }

        kernel (lanes / 4, net, glides, anyGliding, lanesOf, frames, gains + start, count);
        anyGliding = anyGliding && std::any_of (std::begin (glides), std::end (glides),
                                                [] (const BiquadGlide* g) { return g->isGliding(); });
    }

    // Memory that input which was not a number left behind starts afresh.
    for (auto& stage : stages)
        for (int l = 0; l < lanes; ++l)
            for (auto* memory : { &stage.s1, &stage.s2, &stage.o1, &stage.o2 })
                if (! std::isfinite ((*memory)[(size_t) l]))
                    (*memory)[(size_t) l] = 0.0f;

    bool finite = true;

    for (int l = 0; l < std::min (lanes, channels); ++l)
    {
        finite = finite && std::isfinite (net.lastLow[l]) && std::isfinite (net.lastMid[l]) && std::isfinite (net.lastHigh[l]);
        if (net.crossfaded)
            finite = finite && std::isfinite (net.heldLow[l]) && std::isfinite (net.heldMid[l]) && std::isfinite (net.heldHigh[l]);
    }

    return finite;
}

void BandSplitter::combine (juce::AudioBuffer<float>& output, int numSamples, int channels,
                            const float* gains, bool monitorBand) noexcept
{
    combineWith (kernelPath(), output, numSamples, channels, gains, monitorBand);
}

void BandSplitter::combineWith (qor::KernelPath path, juce::AudioBuffer<float>& output, int numSamples, int channels,
                                const float* gains, bool monitorBand) noexcept
{
    channels = std::min ({ channels, numChannels, output.getNumChannels() });

    for (int c = std::max (0, channels); c < output.getNumChannels(); ++c)
        output.clear (c, 0, numSamples);

    if (numSamples <= 0 || channels <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // The first activeGroups groups run through the sections; channels past them (a
    // caller that processes more channels than the sections were set up for) pass the
    // sections unfiltered: low and middle band x, high band x - x.
    const int lanes = std::min (4 * std::max (0, activeGroups), 4 * ((channels + 3) / 4));
    bool finite = lanes <= 0 || runSections (path, output, numSamples, channels, lanes, gains, monitorBand);

    for (int c = std::max (0, lanes); c < channels; ++c)
    {
        float* __restrict out = output.getWritePointer (c);
        const float* __restrict g = gains;

        for (int j = 0; j < numSamples; ++j)
        {
            const float x = out[j];
            out[j] = monitorBand ? -g[j] * x : (x - x) + (x - g[j] * x);
        }

        finite = finite && std::isfinite (out[numSamples - 1] - out[numSamples - 1]);
    }

    if (! finite)
    {
        // A sample that is not a number would stay in the sections for good: silence the
        // block and start them again from silence.
        for (int c = 0; c < channels; ++c)
            output.clear (c, 0, numSamples);

        restartMultichannelSections();
    }
}
