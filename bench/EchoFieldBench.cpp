// EchoField's processBlock at third order (16 channels), 48 kHz, 512-sample blocks, five
// active taps with rotation and feedback: once with steady settings and once with every
// tap's yaw moving every block (rotation ramps on all five taps).
//
// Beside them, the two parts of that work on their own: the five rotations on buffers that
// stay in the cache (BM_EchoFieldRotationsAlone), and the floor under any implementation
// of the five lines, what they must move through memory and nothing else
// (BM_EchoFieldFloor...).
//
// And an A/B of the delay lines: the taps' work of a block (five lines, their rotations,
// the mix) once with the plug-in's lines (BM_EchoFieldFiveLines...) and once with the
// lines as first built, zeroed by clear() (BM_EchoFieldFiveLinesFirstBuilt..., the tests'
// reference). Run them with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5, so that the two alternate and a busy machine weighs on both
// alike.
#include "PluginProcessor.h"
#include "../tests/echofield/ReferenceEchoField.h"

#include <benchmark/benchmark.h>

#if defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void setParameter (EchoFieldAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::String tapId (int tap, const char* suffix) { return "Delay" + juce::String (tap) + suffix; }

    void fiveTaps (benchmark::State& state, bool moving, int order = 3)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        EchoFieldAudioProcessor processor;
        const int channels = (order + 1) * (order + 1);
        const auto layout = juce::AudioChannelSet::ambisonic (order);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        processor.setBusesLayout (buses);

        const float times[] = { 125.0f, 250.0f, 375.0f, 500.0f, 750.0f };
        for (int i = 0; i < 5; ++i)
        {
            setParameter (processor, tapId (i, "_bypass"), 0.0f);
            setParameter (processor, tapId (i, "_time"), times[i]);
            setParameter (processor, tapId (i, "_dBfeedback"), -6.0f - 2.0f * (float) i);
            setParameter (processor, tapId (i, "_yaw"), 30.0f + 40.0f * (float) i);
            setParameter (processor, tapId (i, "_pitch"), -15.0f * (float) i);
            setParameter (processor, tapId (i, "_roll"), 10.0f * (float) i);
        }

        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> input (channels, blockSize), buffer (channels, blockSize);
        juce::Random random (1);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);

        juce::MidiBuffer midi;
        auto* yaw = processor.getParameters().getParameter (tapId (0, "_yaw"));
        float angle = 0.0f;

        // Fill the lines once round, so the benchmark reads echoes, not silence.
        for (int block = 0; block < 100; ++block)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
        }

        for (auto _ : state)
        {
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);

            if (moving)
            {
                angle = angle >= 179.0f ? -180.0f : angle + 1.0f;
                for (int i = 0; i < 5; ++i)
                    processor.getParameters().getRawParameterValue (tapId (i, "_yaw"))->store (angle + (float) i);
                yaw->setValueNotifyingHost (yaw->convertTo0to1 (angle));
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (channels - 1));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_EchoFieldFiveTapsSteady (benchmark::State& state) { fiveTaps (state, false); }
    void BM_EchoFieldFiveTapsMovingRotation (benchmark::State& state) { fiveTaps (state, true); }
    void BM_EchoFieldFiveTapsFirstOrder (benchmark::State& state) { fiveTaps (state, false, 1); }
}

namespace
{
    /** The five taps' rotations alone, on buffers that stay in the cache: each tap's
        third-order signal rotated by its own steady angles and added into the wet sum,
        as a block of the plug-in does after its lines (about 420 multiply-adds a frame). */
    void BM_EchoFieldRotationsAlone (benchmark::State& state)
    {
        TapRotator<float> rotators[5];
        juce::AudioBuffer<float> taps[5], wet (16, blockSize + 40);

        for (int i = 0; i < 5; ++i)
        {
            rotators[i].prepareToPlay (3, blockSize);
            rotators[i].yawAngle = 30.0f + 40.0f * (float) i;
            rotators[i].pitchAngle = -15.0f * (float) i;
            rotators[i].rollAngle = 10.0f * (float) i;
            rotators[i].matrixOrder = 3;

            taps[i].setSize (16, blockSize + 40);
            juce::Random random (i + 1);
            for (int c = 0; c < 16; ++c)
                for (int j = 0; j < blockSize; ++j)
                    taps[i].setSample (c, j, random.nextFloat() - 0.5f);

            rotators[i].processAdding (taps[i], wet, blockSize);  // settles the angles
        }

        for (auto _ : state)
        {
            wet.clear();
            for (int i = 0; i < 5; ++i)
                rotators[i].processAdding (taps[i], wet, blockSize);
            benchmark::DoNotOptimize (wet.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK (BM_EchoFieldRotationsAlone);

#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
namespace
{
    // The floor under any implementation of the five lines above, on the machine that
    // runs it: what the lines must move through memory, and nothing else.
    //
    // Each tap's ring holds ten seconds (480512 frames of 16 samples), 154 MB for five,
    // far more than any cache. Every frame, each tap must write 16 new samples, which go
    // out to memory, and read the 16 it wrote d frames earlier; for the delays above
    // (125 to 750 ms) those lie 0.4 to 2.3 MB back, beyond the core's own caches.
    //
    // Both loops use the cheapest arrangement found: a frame's 16 samples side by side
    // (one 64-byte line), the ring written with streaming stores (which skip fetching the
    // old contents an ordinary store makes), 256-bit vectors.
    constexpr int floorTaps = 5, floorChannels = 16, floorLength = 480512;
    constexpr int floorDelays[floorTaps] = { 6000, 12000, 18000, 24000, 36000 };  // the times above at 48 kHz

    struct FloorRings
    {
        juce::HeapBlock<float> storage;
        float* rings[floorTaps] {};

        explicit FloorRings (int frames)
        {
            const size_t perTap = (size_t) frames * floorChannels;
            storage.calloc (perTap * floorTaps + 16);
            auto* base = storage.get() + (16 - (reinterpret_cast<std::uintptr_t> (storage.get()) / sizeof (float)) % 16) % 16;
            for (int t = 0; t < floorTaps; ++t)
                rings[t] = base + perTap * (size_t) t;
        }
    };

    /** Writes alone: each tap streams one block of frames into its ring. */
    __attribute__ ((target ("avx")))
    void writeBlocks (FloorRings& rings, const float* frames, int position)
    {
        for (int t = 0; t < floorTaps; ++t)
        {
            float* ring = rings.rings[t] + (size_t) position * floorChannels;
            for (int i = 0; i < blockSize * floorChannels; i += 8)
                _mm256_stream_ps (ring + i, _mm256_loadu_ps (frames + i));
        }

        _mm_sfence();
    }

    /** Reads and writes: each frame, y = the frame written d frames earlier, served from a
        short copy of the latest d + 4096 frames (which stays in the cache); y + x is
        streamed into the ring and kept in the copy. */
    __attribute__ ((target ("avx")))
    void readAndWriteBlocks (FloorRings& rings, FloorRings& copies, const int* copyLengths, int* copyPositions,
                             const float* frames, int position)
    {
        for (int t = 0; t < floorTaps; ++t)
        {
            float* ring = rings.rings[t] + (size_t) position * floorChannels;
            float* copy = copies.rings[t];
            const int length = copyLengths[t];
            int w = copyPositions[t];
            int r = w - floorDelays[t] < 0 ? w - floorDelays[t] + length : w - floorDelays[t];

            for (int j = 0; j < blockSize; ++j)
            {
                const float* y = copy + (size_t) r * floorChannels;
                const float* x = frames + (size_t) j * floorChannels;
                float* into = copy + (size_t) w * floorChannels;
                float* out = ring + (size_t) j * floorChannels;

                const auto v0 = _mm256_add_ps (_mm256_loadu_ps (y), _mm256_loadu_ps (x));
                const auto v1 = _mm256_add_ps (_mm256_loadu_ps (y + 8), _mm256_loadu_ps (x + 8));
                _mm256_stream_ps (out, v0);
                _mm256_stream_ps (out + 8, v1);
                _mm256_storeu_ps (into, v0);
                _mm256_storeu_ps (into + 8, v1);

                w = w + 1 == length ? 0 : w + 1;
                r = r + 1 == length ? 0 : r + 1;
            }

            copyPositions[t] = w;
        }

        _mm_sfence();
    }

    void lineDataFloor (benchmark::State& state, bool withReads)
    {
        FloorRings rings (floorLength);
        FloorRings copies (floorDelays[floorTaps - 1] + 4096);
        int copyLengths[floorTaps], copyPositions[floorTaps] {};
        for (int t = 0; t < floorTaps; ++t)
            copyLengths[t] = floorDelays[t] + 4096;

        std::vector<float> frames ((size_t) blockSize * floorChannels);
        juce::Random random (1);
        for (auto& sample : frames)
            sample = random.nextFloat() - 0.5f;

        int position = 0;
        const auto block = [&]
        {
            if (withReads)
                readAndWriteBlocks (rings, copies, copyLengths, copyPositions, frames.data(), position);
            else
                writeBlocks (rings, frames.data(), position);

            position = position + 2 * blockSize > floorLength ? 0 : position + blockSize;
        };

        for (int i = 0; i < 1000; ++i)
            block();

        for (auto _ : state)
        {
            block();
            benchmark::ClobberMemory();
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_EchoFieldFloorRingWritesAlone (benchmark::State& state)  { lineDataFloor (state, false); }
    void BM_EchoFieldFloorReadsAndWrites (benchmark::State& state)   { lineDataFloor (state, true); }
}

BENCHMARK (BM_EchoFieldFloorRingWritesAlone);
BENCHMARK (BM_EchoFieldFloorReadsAndWrites);
#endif


namespace
{
    /** The taps' work of EchoField's processBlock at third order, replayed outside the
        processor: five lines (125 to 750 ms, feedback -6 to -14 dB), each tap's rotation
        added into the wet sum, then the mix. `Line` is EchoField (on frames) or
        ReferenceEchoField (the line as first built). */
    template <typename Line>
    void fiveLines (benchmark::State& state, bool moving)
    {
        constexpr int ringLength = 480000 + blockSize;
        const float times[] = { 125.0f, 250.0f, 375.0f, 500.0f, 750.0f };

        std::vector<std::unique_ptr<Line>> lines;
        std::vector<std::unique_ptr<TapRotator<float>>> rotators;

        for (int i = 0; i < 5; ++i)
        {
            auto& line = *lines.emplace_back (std::make_unique<Line>());
            line.prepare (sampleRate, 16, ringLength);
            line.setOrder (3);
            line.setDelay (times[i]);
            line.setFeedback (-6.0f - 2.0f * (float) i);
            line.setGain (-6.0f);
            line.setDry (0.0f);
            line.setWet (1.0f);

            auto& rotator = *rotators.emplace_back (std::make_unique<TapRotator<float>>());
            rotator.prepareToPlay (3, blockSize);
            rotator.yawAngle = 30.0f + 40.0f * (float) i;
            rotator.pitchAngle = -15.0f * (float) i;
            rotator.rollAngle = 10.0f * (float) i;
            rotator.matrixOrder = 3;
            rotator.updateRotMat (rotator.yawAngle, rotator.pitchAngle, rotator.rollAngle, 3);
            rotator.updateRotMat (rotator.yawAngle, rotator.pitchAngle, rotator.rollAngle, 3);
            rotator.previousYawAngle = rotator.yawAngle;
            rotator.previousPitchAngle = rotator.pitchAngle;
            rotator.previousRollAngle = rotator.rollAngle;
            rotator.previousMatrixOrder = 3;
        }

        juce::AudioBuffer<float> input (16, blockSize), chunk (16, blockSize), tap (16, blockSize), wet (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);

        float angle = 0.0f;

        const auto block = [&]
        {
            for (int c = 0; c < 16; ++c)
                chunk.copyFrom (c, 0, input, c, 0, blockSize);

            if (moving)
            {
                angle = angle >= 179.0f ? -180.0f : angle + 1.0f;
                for (int i = 0; i < 5; ++i)
                    rotators[(size_t) i]->yawAngle = angle + (float) i;
            }

            wet.clear();

            for (int i = 0; i < 5; ++i)
            {
                lines[(size_t) i]->process (chunk, tap, blockSize);
                rotators[(size_t) i]->processAdding (tap, wet, blockSize);
            }

            for (int c = 0; c < 16; ++c)
                chunk.addFrom (c, 0, wet, c, 0, blockSize, 1.0f);
        };

        // Fill the lines once round, so the benchmark reads echoes, not silence.
        for (int i = 0; i < 100; ++i)
            block();

        for (auto _ : state)
        {
            block();
            benchmark::DoNotOptimize (chunk.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_EchoFieldFiveLinesSteady (benchmark::State& state)            { fiveLines<EchoField<float>> (state, false); }
    void BM_EchoFieldFiveLinesFirstBuiltSteady (benchmark::State& state)  { fiveLines<ReferenceEchoField<float>> (state, false); }
    void BM_EchoFieldFiveLinesMoving (benchmark::State& state)            { fiveLines<EchoField<float>> (state, true); }
    void BM_EchoFieldFiveLinesFirstBuiltMoving (benchmark::State& state)  { fiveLines<ReferenceEchoField<float>> (state, true); }
}

BENCHMARK (BM_EchoFieldFiveLinesSteady);
BENCHMARK (BM_EchoFieldFiveLinesFirstBuiltSteady);
BENCHMARK (BM_EchoFieldFiveLinesMoving);
BENCHMARK (BM_EchoFieldFiveLinesFirstBuiltMoving);

BENCHMARK (BM_EchoFieldFiveTapsSteady);
BENCHMARK (BM_EchoFieldFiveTapsMovingRotation);
BENCHMARK (BM_EchoFieldFiveTapsFirstOrder);
BENCHMARK_MAIN();
