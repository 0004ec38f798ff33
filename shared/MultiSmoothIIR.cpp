#include "MultiSmoothIIR.h"
#include "KernelDispatch.h"
#include "VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The vector helpers below are always inlined, so no vector crosses a call boundary.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined (__SSE__) || defined (__x86_64__)
 #include <immintrin.h>
#endif

void assignBiquad (juce::dsp::IIR::Coefficients<float>& target,
                   float b0, float b1, float b2, float a0, float a1, float a2)
{
    auto& values = target.coefficients;

    if (values.size() != 5)
        values.resize (5);  // allocates only the first time

    const float a0Inverse = a0 != 0.0f ? 1.0f / a0 : 0.0f;
    auto* v = values.getRawDataPointer();
    v[0] = b0 * a0Inverse;
    v[1] = b1 * a0Inverse;
    v[2] = b2 * a0Inverse;
    v[3] = a1 * a0Inverse;
    v[4] = a2 * a0Inverse;
}

//==============================================================================
namespace
{
    /** Frames interleaved per pass: small enough to stay in the first-level cache. */
    constexpr int chunkFrames = 128;
    constexpr int maxGroupsPerSlice = 4;
    constexpr int maxChain = 16;
    constexpr int glideFrames = 32;  // samples of coefficients per stage in the glide table
    constexpr int framesScratch = chunkFrames * maxGroupsPerSlice * 4;
    constexpr int incomingScratch = glideFrames * maxGroupsPerSlice * 4;  // a crossfade's incoming chain

    using qor::lanes::Vec4;
    using qor::lanes::Vec8;
    using qor::lanes::load;
    using qor::lanes::store;

    /** One filter of a chain as the kernel sees it. */
    struct Stage
    {
        BiquadGlide* glide;
        float* s1;  // first memory row, lane 0 of the slice
        float* s2;  // second memory row
        float* rows;  // the glide table: glideFrames rows of eight (coefficients and weights)
        const float* constant;  // the coefficients at rest (the glide's current ones)
    };

    /** Filters `numFrames` frames of `lanes` interleaved channels in place through P
        consecutive stages, with the stages' memory held in registers for the whole
        stretch. While gliding, stage p's coefficients for frame n are in row n of its
        table (stages[p].rows); otherwise they are constant. */
    template <typename V, int lanes, bool gliding, int P>
    __attribute__ ((always_inline)) inline void runPass (Stage* stages, float* frames, int numFrames) noexcept
    {
        constexpr int width = (int) (sizeof (V) / sizeof (float));
        constexpr int numVectors = lanes / width;
        constexpr size_t vectors = (size_t) numVectors, passStages = (size_t) P;
        static_assert (lanes % width == 0, "lanes fill whole vectors");

        V s1[passStages][vectors], s2[passStages][vectors], steady[passStages][5];

        for (int p = 0; p < P; ++p)
        {
            for (int j = 0; j < numVectors; ++j)
            {
                s1[p][j] = load<V> (stages[p].s1 + j * width);
                s2[p][j] = load<V> (stages[p].s2 + j * width);
            }

            if constexpr (! gliding)
                for (int i = 0; i < 5; ++i)
                    steady[p][i] = stages[p].constant[i] - V {};
        }

        for (int n = 0; n < numFrames; ++n)
        {
            float* frame = frames + n * lanes;
            V x[vectors];
            for (int j = 0; j < numVectors; ++j)
                x[j] = load<V> (frame + j * width);

            for (int p = 0; p < P; ++p)
            {
                V b0, b1, b2, a1, a2;

                if constexpr (gliding)
                {
                    const float* c = stages[p].rows + n * BiquadGlide::rowSize;
                    b0 = c[0] - V {}; b1 = c[1] - V {}; b2 = c[2] - V {}; a1 = c[3] - V {}; a2 = c[4] - V {};
                }
                else
                {
                    b0 = steady[p][0]; b1 = steady[p][1]; b2 = steady[p][2]; a1 = steady[p][3]; a2 = steady[p][4];
                }

                for (int j = 0; j < numVectors; ++j)
                {
                    const V y = b0 * x[j] + s1[p][j];
                    s1[p][j] = (b1 * x[j] + s2[p][j]) - a1 * y;
                    s2[p][j] = b2 * x[j] - a2 * y;
                    x[j] = y;
                }
            }

            for (int j = 0; j < numVectors; ++j)
                store (frame + j * width, x[j]);
        }

        for (int p = 0; p < P; ++p)
            for (int j = 0; j < numVectors; ++j)
            {
                store (stages[p].s1 + j * width, s1[p][j]);
                store (stages[p].s2 + j * width, s2[p][j]);
            }
    }

    /** The stages in order, two at a time: each pass keeps two recursions going, whose
        latencies overlap, while their memory stays in registers. */
    template <typename V, int lanes, bool gliding>
    __attribute__ ((always_inline)) inline void runStages (Stage* stages, int numStages, float* frames, int numFrames) noexcept
    {
        int k = 0;

        for (; k + 2 <= numStages; k += 2)
            runPass<V, lanes, gliding, 2> (stages + k, frames, numFrames);

        if (k < numStages)
            runPass<V, lanes, gliding, 1> (stages + k, frames, numFrames);
    }

    template <int groups, bool gliding, bool eightLanes>
    __attribute__ ((always_inline)) inline void runStagesForGroups (Stage* stages, int numStages, float* frames, int numFrames) noexcept
    {
        if constexpr (eightLanes && groups % 2 == 0)
            runStages<Vec8, groups * 4, gliding> (stages, numStages, frames, numFrames);
        else
            runStages<Vec4, groups * 4, gliding> (stages, numStages, frames, numFrames);
    }

    template <bool gliding, bool eightLanes>
    __attribute__ ((always_inline)) inline void runStagesAnyWidth (int groups, Stage* stages, int numStages, float* frames, int numFrames) noexcept
    {
        switch (groups)
        {
            case 1:  runStagesForGroups<1, gliding, eightLanes> (stages, numStages, frames, numFrames); break;
            case 2:  runStagesForGroups<2, gliding, eightLanes> (stages, numStages, frames, numFrames); break;
            case 3:  runStagesForGroups<3, gliding, eightLanes> (stages, numStages, frames, numFrames); break;
            default: runStagesForGroups<4, gliding, eightLanes> (stages, numStages, frames, numFrames); break;
        }
    }

    /** Stages that glide during the call take a step per sample; others run with their
        coefficients spread over the lanes once. Eight-lane vectors for pairs of groups
        only where the build has 256-bit registers: without them the compiler spreads a
        coefficient over eight lanes through the stack, a store-forwarding stall per
        coefficient and sample while gliding. The lanes are independent, so the width
        changes no result.

        The stages of one call either all crossfade at the same step (one chain) or none
        does (the caller groups them so). A crossfade moves only the weights: the outgoing
        chain runs at rest on the frames (its sections' coefficients and memory, `outgoing`),
        the incoming chain at rest on its share of them (`incoming`, a stretch's frames),
        and the output moves from the one to the other. */
    template <bool eightLanes>
    __attribute__ ((always_inline)) inline void runStagesAnyKind (int groups, Stage* stages, Stage* outgoing, int numStages,
                                                                  float* frames, float* incoming, int numFrames) noexcept
    {
        bool anyGliding = false;
        for (int k = 0; k < numStages; ++k)
            anyGliding = anyGliding || stages[k].glide->isGliding();

        if (! anyGliding)
        {
            runStagesAnyWidth<false, eightLanes> (groups, stages, numStages, frames, numFrames);
            return;
        }

        const int lanes = groups * 4;

        // While gliding, each stage first writes its coefficients for a stretch of
        // samples into its table (its glide held in registers), then the stages filter.
        for (int start = 0; start < numFrames; start += glideFrames)
        {
            const int count = juce::jmin (glideFrames, numFrames - start);
            float* stretch = frames + start * lanes;

            if (! stages[0].glide->isCrossfading())
            {
                for (int k = 0; k < numStages; ++k)
                    stages[k].glide->fillSteps (stages[k].rows, count);

                runStagesAnyWidth<true, eightLanes> (groups, stages, numStages, stretch, count);
                continue;
            }

            // The steps of all stages are alike: the first stage's table gives the
            // weights, the others only count their steps.
            stages[0].glide->fillSteps (stages[0].rows, count);
            for (int k = 1; k < numStages; ++k)
                stages[k].glide->advance (count);

            const float* weights = stages[0].rows;

            for (int n = 0; n < count; ++n)
            {
                const float share = weights[n * BiquadGlide::rowSize + BiquadGlide::inputWeightEntry];
                for (int l = 0; l < lanes; ++l)
                    incoming[n * lanes + l] = share * stretch[n * lanes + l];
            }

            runStagesAnyWidth<false, eightLanes> (groups, outgoing, numStages, stretch, count);
            runStagesAnyWidth<false, eightLanes> (groups, stages, numStages, incoming, count);

            for (int n = 0; n < count; ++n)
            {
                const float w = weights[n * BiquadGlide::rowSize + BiquadGlide::outputWeightEntry];
                for (int l = 0; l < lanes; ++l)
                    stretch[n * lanes + l] = (1.0f - w) * stretch[n * lanes + l] + w * incoming[n * lanes + l];
            }
        }
    }

    /** A chunk of a slice's channels: where each lane reads (a silent row for lanes past
        the buffer's last channel) and writes (a row that is thrown away for those). */
    struct Chunk
    {
        const float* in[maxGroupsPerSlice * 4];
        float* out[maxGroupsPerSlice * 4];
    };

    /** Four lanes of four samples at a time: a 4 x 4 transpose (or plain copies). */
    __attribute__ ((always_inline)) inline void interleaveGroup (const Chunk& chunk, int group, int lanes, int numFrames, float* frames) noexcept
    {
        qor::lanes::interleaveFour (chunk.in + 4 * group, frames + 4 * group, lanes, numFrames);
    }

    __attribute__ ((always_inline)) inline void deinterleaveGroup (const Chunk& chunk, int group, int lanes, int numFrames, const float* frames) noexcept
    {
        qor::lanes::deinterleaveFour (frames + 4 * group, chunk.out + 4 * group, lanes, numFrames);
    }

    __attribute__ ((always_inline)) inline void runChunkBaseline (int groups, Stage* stages, Stage* outgoing, int numStages,
                                                                  float* frames, float* incoming, int numFrames,
                                                                  const Chunk& chunk) noexcept
    {
        const int lanes = groups * 4;
        for (int g = 0; g < groups; ++g)
            interleaveGroup (chunk, g, lanes, numFrames, frames);

        runStagesAnyKind<false> (groups, stages, outgoing, numStages, frames, incoming, numFrames);

        for (int g = 0; g < groups; ++g)
            deinterleaveGroup (chunk, g, lanes, numFrames, frames);
    }

   #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
    #define QOR_AVX2 __attribute__ ((target ("avx2,fma")))

    /** r[i] holds 8 values of row i; afterwards r[i] holds column i. */
    QOR_AVX2 __attribute__ ((always_inline)) inline void transpose8 (__m256 (&r)[8]) noexcept
    {
        __m256 t[8], u[8];
        for (int i = 0; i < 8; i += 2)
        {
            t[i] = _mm256_unpacklo_ps (r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps (r[i], r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4)
        {
            u[i] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (1, 0, 1, 0));
            u[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (3, 2, 3, 2));
            u[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (1, 0, 1, 0));
            u[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (3, 2, 3, 2));
        }
        for (int i = 0; i < 4; ++i)
        {
            r[i] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x20);
            r[i + 4] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x31);
        }
    }

    /** The same chunk for processors with AVX2 and FMA (chosen at run time): eight lanes
        of eight samples per transpose, and the loops in eight-lane vectors. */
    QOR_AVX2 void runChunkAvx2 (int groups, Stage* stages, Stage* outgoing, int numStages, float* frames, float* incoming,
                                int numFrames, const Chunk& chunk) noexcept
    {
        const int lanes = groups * 4;
        const int pairs = groups / 2;
        const int wholeFrames = numFrames - numFrames % 8;

        for (int p = 0; p < pairs; ++p)
        {
            const float* const* in = chunk.in + 8 * p;
            for (int n = 0; n < wholeFrames; n += 8)
            {
                __m256 r[8];
                for (int l = 0; l < 8; ++l)
                    r[l] = _mm256_loadu_ps (in[l] + n);
                transpose8 (r);
                for (int i = 0; i < 8; ++i)
                    _mm256_storeu_ps (frames + (n + i) * lanes + 8 * p, r[i]);
            }
            for (int n = wholeFrames; n < numFrames; ++n)
                for (int l = 0; l < 8; ++l)
                    frames[n * lanes + 8 * p + l] = in[l][n];
        }
        if (groups % 2 != 0)
            interleaveGroup (chunk, groups - 1, lanes, numFrames, frames);

        runStagesAnyKind<true> (groups, stages, outgoing, numStages, frames, incoming, numFrames);

        for (int p = 0; p < pairs; ++p)
        {
            float* const* out = chunk.out + 8 * p;
            for (int n = 0; n < wholeFrames; n += 8)
            {
                __m256 r[8];
                for (int i = 0; i < 8; ++i)
                    r[i] = _mm256_loadu_ps (frames + (n + i) * lanes + 8 * p);
                transpose8 (r);
                for (int l = 0; l < 8; ++l)
                    _mm256_storeu_ps (out[l] + n, r[l]);
            }
            for (int n = wholeFrames; n < numFrames; ++n)
                for (int l = 0; l < 8; ++l)
                    out[l][n] = frames[n * lanes + 8 * p + l];
        }
        if (groups % 2 != 0)
            deinterleaveGroup (chunk, groups - 1, lanes, numFrames, frames);
    }

    void runChunkPlain (int groups, Stage* stages, Stage* outgoing, int numStages, float* frames, float* incoming,
                        int numFrames, const Chunk& chunk) noexcept
    {
        runChunkBaseline (groups, stages, outgoing, numStages, frames, incoming, numFrames, chunk);
    }

    using Kernel = void (*) (int, Stage*, Stage*, int, float*, float*, int, const Chunk&) noexcept;

    /** The chunk kernel of a build: AVX2 with FMA, or the portable one. */
    Kernel kernelFor (qor::KernelPath path) noexcept
    {
        return qor::runnableKernelPath (path) == qor::KernelPath::wide ? runChunkAvx2 : runChunkPlain;
    }
   #else
    using Kernel = void (*) (int, Stage*, Stage*, int, float*, float*, int, const Chunk&) noexcept;

    void runChunkPlain (int groups, Stage* stages, Stage* outgoing, int numStages, float* frames, float* incoming,
                        int numFrames, const Chunk& chunk) noexcept
    {
        runChunkBaseline (groups, stages, outgoing, numStages, frames, incoming, numFrames, chunk);
    }

    Kernel kernelFor (qor::KernelPath) noexcept { return runChunkPlain; }
   #endif

    /** The kernel of this process, chosen once, at the first filter's construction
        (QOR_PORTABLE_KERNELS=1 rules the AVX2 build out). */
    Kernel chosenKernel() noexcept
    {
        static const Kernel kernel = kernelFor (qor::chosenKernelPath());
        return kernel;
    }
}

//==============================================================================
MultiSmoothIIR<float>::MultiSmoothIIR()
    : coefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    glide.glideLength = glideLength;
    glide.install ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });

    // The process's kernel is chosen where a filter is built, never in a block: its first
    // use initialises a static, which the runtime does under a lock.
    chosenKernel();
}

MultiSmoothIIR<float>::~MultiSmoothIIR() = default;

void MultiSmoothIIR<float>::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    const int groups = (juce::jmax (0, numChannels) + lanesPerGroup - 1) / lanesPerGroup;
    spec = { sampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), (juce::uint32) groups };
    activeGroups = groups;
    reset();
}

void MultiSmoothIIR<float>::reset()
{
    const int groups = (int) spec.numChannels;

    if (groups != preparedGroups)
    {
        state.assign ((size_t) (memoryRows * groups * lanesPerGroup), 0.0f);
        scratch.assign (groups > 0 ? (size_t) (framesScratch + glideFrames * BiquadGlide::rowSize + incomingScratch) : 0u, 0.0f);
        preparedGroups = groups;
    }

    clear();
}

void MultiSmoothIIR<float>::clear() noexcept
{
    std::fill (state.begin(), state.end(), 0.0f);
    installNow();
}

void MultiSmoothIIR<float>::installNow() noexcept
{
    if (coefficients == nullptr)
    {
        order = 2;
        glide.install ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });
        return;
    }

    const auto& values = coefficients->coefficients;
    const int size = values.size();

    if (size == 5)
    {
        order = 2;
        glide.install ({ values[0], values[1], values[2], values[3], values[4] });
        return;
    }

    // First- and third-order sets (and longer ones, which pass audio through).
    order = size >= 1 ? (size - 1) / 2 : 0;
    otherOrderSize = juce::jmin (size, (int) otherOrderSet.size());
    std::fill (otherOrderSet.begin(), otherOrderSet.end(), 0.0f);
    for (int i = 0; i < otherOrderSize; ++i)
        otherOrderSet[(size_t) i] = values[i];
}

BiquadGlide::Transition MultiSmoothIIR<float>::takeNewCoefficients (bool mayMove) noexcept
{
    if (coefficients == nullptr)
        return BiquadGlide::Transition::none;

    const auto& values = coefficients->coefficients;
    const int size = values.size();
    const int newOrder = size >= 1 ? (size - 1) / 2 : 0;

    if (newOrder != order)
    {
        // Another order: install at once, from a clean memory.
        std::fill (state.begin(), state.end(), 0.0f);
        installNow();
        return BiquadGlide::Transition::none;
    }

    if (order == 2)
    {
        if (! mayMove)
            return BiquadGlide::Transition::none;

        const auto transition = glide.retarget ({ values[0], values[1], values[2], values[3], values[4] });
        if (transition == BiquadGlide::Transition::crossfade)
            moveMemoryToOutgoing();

        return transition;
    }

    bool same = size == otherOrderSize;
    for (int i = 0; same && i < size; ++i)
        same = values[i] == otherOrderSet[(size_t) i];

    if (! same)
    {
        std::fill (state.begin(), state.end(), 0.0f);
        installNow();
    }

    return BiquadGlide::Transition::none;
}

void MultiSmoothIIR<float>::crossfadeWithChain() noexcept
{
    if (order == 2 && glide.crossfadeTo (glide.target()) == BiquadGlide::Transition::crossfade)
        moveMemoryToOutgoing();
}

void MultiSmoothIIR<float>::moveMemoryToOutgoing() noexcept
{
    // The memory goes with the section it belongs to, which now fades out; the incoming
    // section starts from silence.
    const size_t rowLength = (size_t) (preparedGroups * lanesPerGroup);
    std::copy (state.begin(), state.begin() + (std::ptrdiff_t) (2 * rowLength),
               state.begin() + (std::ptrdiff_t) (outgoingRow * rowLength));
    std::fill (state.begin(), state.begin() + (std::ptrdiff_t) (2 * rowLength), 0.0f);
}

int MultiSmoothIIR<float>::groupsFor (const juce::AudioBuffer<float>& buffer) const noexcept
{
    const int bufferGroups = (buffer.getNumChannels() + lanesPerGroup - 1) / lanesPerGroup;
    return juce::jmax (0, juce::jmin (bufferGroups, activeGroups, preparedGroups));
}

void MultiSmoothIIR<float>::clearNonFiniteMemory (int numGroups) noexcept
{
    // Input that was not a number leaves the memory NaN for good; start it afresh.
    const int lanes = numGroups * lanesPerGroup;

    for (int row = 0; row < memoryRows; ++row)
    {
        float* memory = state.data() + row * preparedGroups * lanesPerGroup;

        for (int l = 0; l < lanes; ++l)
            if (! std::isfinite (memory[l]))
                memory[l] = 0.0f;
    }
}

void MultiSmoothIIR<float>::process (juce::AudioBuffer<float>& buffer) noexcept
{
    MultiSmoothIIR* self = this;
    processChain (&self, 1, buffer);
}

void MultiSmoothIIR<float>::processOtherOrder (juce::AudioBuffer<float>& buffer, int numGroups) noexcept
{
    const int lanes = juce::jmin (numGroups * lanesPerGroup, buffer.getNumChannels());
    const int rowLength = preparedGroups * lanesPerGroup;
    const int numSamples = buffer.getNumSamples();

    if (order != 1 && order != 3)
        return;  // longer sets pass audio through

    // Transposed direct form II: b0..bN, a1..aN after normalisation.
    const float* b = otherOrderSet.data();
    const float* a = otherOrderSet.data() + order + 1;

    for (int l = 0; l < lanes; ++l)
    {
        float* x = buffer.getWritePointer (l);
        float s[3] = { state[(size_t) l], state[(size_t) (rowLength + l)], state[(size_t) (2 * rowLength + l)] };

        for (int n = 0; n < numSamples; ++n)
        {
            const float in = x[n];
            const float y = b[0] * in + s[0];

            for (int i = 0; i < order; ++i)
                s[i] = b[i + 1] * in - a[i] * y + (i + 1 < order ? s[i + 1] : 0.0f);

            x[n] = y;
        }

        state[(size_t) l] = s[0];
        state[(size_t) (rowLength + l)] = s[1];
        state[(size_t) (2 * rowLength + l)] = s[2];
    }
}

//==============================================================================
struct MultiSmoothIIRChain
{
    using Filter = MultiSmoothIIR<float>;

    /** Filters that share the number of groups and are biquads run fused; anything else
        runs on its own, in order. */
    static void run (Kernel kernel, Filter* const* filters, int numFilters, juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numSamples = buffer.getNumSamples();

        takeNewCoefficients (filters, numFilters);

        int first = 0;

        while (first < numFilters)
        {
            auto* lead = filters[first];
            const int groups = lead->groupsFor (buffer);
            int last = first + 1;

            // Filters run fused when they share the groups, are biquads and either none
            // crossfades or all crossfade at the same step (as one chain).
            if (lead->order == 2 && groups > 0)
                while (last < numFilters && last - first < maxChain && filters[last]->order == 2
                       && filters[last]->groupsFor (buffer) == groups && filters[last]->glide.inStepWith (lead->glide))
                    ++last;

            if (groups == 0)
                lead->glide.advance (numSamples);
            else if (lead->order != 2)
                lead->processOtherOrder (buffer, groups);
            else
                runFused (kernel, filters + first, last - first, groups, buffer);

            first = last;
        }
    }

    /** New values for the chain's filters, at the start of a block. A chain moves as a
        whole: while any of its biquads crossfades, every new value waits; when one must
        crossfade, all crossfade with it (those whose values did not change, to themselves),
        so the output moves from the old chain's to the new chain's. */
    static void takeNewCoefficients (Filter* const* filters, int numFilters) noexcept
    {
        bool crossfading = false;
        for (int k = 0; k < numFilters; ++k)
            crossfading = crossfading || (filters[k]->order == 2 && filters[k]->glide.isCrossfading());

        bool crossfades = false;
        for (int k = 0; k < numFilters; ++k)
            crossfades = filters[k]->takeNewCoefficients (! crossfading) == BiquadGlide::Transition::crossfade || crossfades;

        if (crossfades)
            for (int k = 0; k < numFilters; ++k)
                filters[k]->crossfadeWithChain();
    }

    static void runFused (Kernel kernel, Filter* const* filters, int numFilters, int groups, juce::AudioBuffer<float>& buffer) noexcept
    {
        if (groups <= maxGroupsPerSlice)
        {
            runSlice (kernel, filters, numFilters, 0, groups, buffer);
        }
        else
        {
            // Channels in slices of at most four groups; each slice runs the whole block
            // from the glides as they stood at the start, so every slice sees the same glide.
            BiquadGlide saved[maxChain];

            for (int k = 0; k < numFilters; ++k)
                saved[k] = filters[k]->glide;

            for (int firstGroup = 0; firstGroup < groups; firstGroup += maxGroupsPerSlice)
            {
                if (firstGroup > 0)
                    for (int k = 0; k < numFilters; ++k)
                        filters[k]->glide = saved[k];

                runSlice (kernel, filters, numFilters, firstGroup, juce::jmin (maxGroupsPerSlice, groups - firstGroup), buffer);
            }
        }

        for (int k = 0; k < numFilters; ++k)
            filters[k]->clearNonFiniteMemory (groups);
    }

    static void runSlice (Kernel kernel, Filter* const* filters, int numFilters, int firstGroup, int sliceGroups,
                          juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numSamples = buffer.getNumSamples();
        const int firstLane = firstGroup * 4;
        float* frames = filters[0]->scratch.data();  // the interleaved frames of a chunk
        float* incoming = frames + framesScratch + glideFrames * BiquadGlide::rowSize;
        Stage stages[maxChain], outgoing[maxChain];

        for (int k = 0; k < numFilters; ++k)
        {
            auto* f = filters[k];
            const int rowLength = f->preparedGroups * 4;
            float* rows = f->scratch.data() + framesScratch;
            stages[k] = { &f->glide, f->state.data() + firstLane, f->state.data() + rowLength + firstLane, rows,
                          f->glide.current().data() };
            outgoing[k] = { &f->glide, f->state.data() + Filter::outgoingRow * rowLength + firstLane,
                            f->state.data() + (Filter::outgoingRow + 1) * rowLength + firstLane, rows,
                            f->glide.outgoing().data() };
        }

        static const float silence[chunkFrames] {};
        float discard[chunkFrames];
        const int lanes = sliceGroups * 4;
        const int available = juce::jlimit (0, lanes, buffer.getNumChannels() - firstLane);

        for (int start = 0; start < numSamples; start += chunkFrames)
        {
            const int count = juce::jmin (chunkFrames, numSamples - start);
            Chunk chunk;

            for (int l = 0; l < lanes; ++l)
            {
                chunk.in[l] = l < available ? buffer.getReadPointer (firstLane + l, start) : silence;
                chunk.out[l] = l < available ? buffer.getWritePointer (firstLane + l, start) : discard;
            }

            kernel (sliceGroups, stages, outgoing, numFilters, frames, incoming, count, chunk);
        }
    }
};

void MultiSmoothIIR<float>::processChain (MultiSmoothIIR* const* filters, int numFilters,
                                          juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    MultiSmoothIIRChain::run (chosenKernel(), filters, numFilters, buffer);
}

void MultiSmoothIIR<float>::processChainWith (qor::KernelPath path, MultiSmoothIIR* const* filters, int numFilters,
                                              juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    MultiSmoothIIRChain::run (kernelFor (path), filters, numFilters, buffer);
}

qor::KernelPath MultiSmoothIIR<float>::kernelPath() noexcept
{
    return chosenKernel() == runChunkPlain ? qor::KernelPath::portable : qor::KernelPath::wide;
}
