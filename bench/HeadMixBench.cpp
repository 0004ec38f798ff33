// HeadMix's processBlock per method: third order in, stereo out, 48 kHz, 512-sample blocks;
// switching into the binaural method at 44.1 and 192 kHz in 32-sample blocks; the conversion
// of the KEMAR measurement into a set (all 15 files) and of dense made-up sets (time and
// memory); how long a stop request (the plug-in closed) waits for a conversion of the
// largest measurement sets the memory bound admits; the reading of a 16 MiB set file whose
// body is zeros.
#include "PluginProcessor.h"

#include "BinauralEngine.h"
#include "HrirConversion.h"
#include "HrirSets.h"

#include <benchmark/benchmark.h>
#include <mysofa.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void decode (benchmark::State& state, int method)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        HeadMixAudioProcessor processor;
        auto* parameter = processor.getParameters().getParameter ("method");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) method));
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // A third-order input with signal in every order, so the binaural method runs all
        // 16 channels.
        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::AudioBuffer<float> input (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (1));
        }

        if (method == 3 && processor.currentOrder.load() != 3)
            state.SkipWithError ("the binaural method did not run at third order");

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_HeadMixStereoDecode (benchmark::State& state) { decode (state, 0); }
    void BM_HeadMixUhjIir (benchmark::State& state) { decode (state, 1); }
    void BM_HeadMixUhjFir (benchmark::State& state) { decode (state, 2); }
    void BM_HeadMixBinauralThirdOrder (benchmark::State& state) { decode (state, 3); }

    /** Switching between the stereo decode and the binaural method every block in
        32-sample blocks: each switch into the binaural method resets the convolution and
        all 16 inputs join it again, its history as long as the longest response it can
        hold at the rate. The built-in set is as long at every rate, so 44.1 kHz and
        192 kHz differ in the history alone (8192 against 35,662 samples): a reset and a
        join that cost the same whatever the history read the same at both. */
    void switchIntoBinaural (benchmark::State& state, double rate)
    {
        constexpr int smallBlock = 32;
        juce::ScopedJuceInitialiser_GUI juce;
        HeadMixAudioProcessor processor;
        auto* parameter = processor.getParameters().getParameter ("method");
        processor.setRateAndBufferSizeDetails (rate, smallBlock);
        processor.prepareToPlay (rate, smallBlock);

        juce::AudioBuffer<float> buffer (16, smallBlock);
        juce::Random random (1);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            for (const int method : { 0, 3 })
            {
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) method));
                for (int c = 0; c < 16; ++c)
                    for (int i = 0; i < smallBlock; ++i)
                        buffer.setSample (c, i, random.nextFloat() - 0.5f);
                processor.processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (1));
            }
        }

        if (! processor.hrtfAvailable.load())
            state.SkipWithError ("no set for the binaural method");

        state.counters["ns_per_frame"] = benchmark::Counter ((double) (2 * smallBlock),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_HeadMixSwitchIntoBinaural44k32 (benchmark::State& state) { switchIntoBinaural (state, 44100.0); }
    void BM_HeadMixSwitchIntoBinaural192k32 (benchmark::State& state) { switchIntoBinaural (state, 192000.0); }

    void BM_HeadMixConvertKemar (benchmark::State& state)
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("headmix-bench", "", false).getChildFile ("HRTFs");

        for (auto _ : state)
        {
            BinauralEngine engine;
            SofaFileSource source ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
            if (HrirConversion::convert (source, "KEMAR", root, engine) != 0)
                state.SkipWithError ("conversion failed");
        }

        root.getParentDirectory().deleteRecursively();
    }
}

namespace
{
    /** Starts the count of peakResidentBytes afresh, from what the process holds now. */
    void resetPeakResident()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    /** The most memory the process has held since the last reset (VmHWM), in bytes. */
    double peakResidentBytes()
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        return (double) status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() * 1024.0;
    }

    /** The largest sets a SOFA file may hold, as the conversion's memory bound admits
        them: responses of `length` samples at `rate` and as many measurements as the bound
        allows, spread over the sphere. Built in KEMAR's structure, as libmysofa would load
        such a file. */
    class LargestSet : public SofaFileSource
    {
    public:
        /** `count` measurements, or as many as the bound allows when 0. */
        LargestSet (unsigned lengthToUse, float rateToUse, unsigned count = 0)
            : SofaFileSource ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"), length (lengthToUse), rate (rateToUse)
        {
            if (count > 0)
            {
                measurements = count;
                return;
            }

            unsigned low = 4, high = 1u << 24;
            while (high - low > 1)
            {
                const unsigned middle = low + (high - low) / 2;
                (HrirConversion::bytesToConvert (middle, 2, length, rate) <= HrirConversion::mostBytes ? low : high) = middle;
            }
            measurements = low;
        }

        const unsigned length;
        const float rate;
        unsigned measurements = 0;

    protected:
        MYSOFA_HRTF* load (int& status) override
        {
            auto* hrtf = SofaFileSource::load (status);
            if (hrtf == nullptr)
                return nullptr;

            auto& h = *hrtf;
            auto* positions = static_cast<float*> (std::malloc ((size_t) measurements * 3 * sizeof (float)));
            auto* samples = static_cast<float*> (std::calloc ((size_t) measurements * h.R * length, sizeof (float)));
            juce::Random random (7);

            for (unsigned m = 0; m < measurements; ++m)
            {
                // A Fibonacci spiral: even coverage of the sphere (azimuth, elevation, distance).
                const double z = 1.0 - 2.0 * (m + 0.5) / measurements;
                positions[m * 3] = (float) std::fmod (m * 137.50776405, 360.0);
                positions[m * 3 + 1] = (float) (std::asin (z) * 180.0 / juce::MathConstants<double>::pi);
                positions[m * 3 + 2] = 1.4f;

                for (unsigned ear = 0; ear < h.R; ++ear)
                {
                    float* x = samples + ((size_t) m * h.R + ear) * length;
                    x[std::min (20u, length - 2) + ear] = 0.4f;
                    for (unsigned n = 22; n < length; ++n)
                        x[n] = 0.02f * (random.nextFloat() - 0.5f) * std::exp (-0.01f * (float) n);
                }
            }

            std::free (h.SourcePosition.values);
            std::free (h.DataIR.values);
            h.SourcePosition.values = positions;
            h.SourcePosition.elements = measurements * 3;
            h.DataIR.values = samples;
            h.DataIR.elements = measurements * h.R * length;
            h.M = measurements;
            h.N = length;
            h.DataSamplingRate.values[0] = rate;
            return hrtf;
        }
    };

    /** Converts the largest set once in full, then again, stopping it at evenly spread
        moments of that time: the wait from each request to the conversion's return, as
        the processor's destructor waits for its worker; and the longest stretch of the
        full conversion between two of its questions whether to stop. Seconds; the growth
        of the process's resident memory in the full conversion, against the bound, in MB. */
    void stopDuringTheLargestConversion (benchmark::State& state, unsigned length, float rate)
    {
        using Clock = std::chrono::steady_clock;
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("headmix-bench", "", false).getChildFile ("HRTFs");

        for (auto _ : state)
        {
            LargestSet source (length, rate);
            BinauralEngine engine;
            juce::String reason;
            resetPeakResident();
            const double residentBefore = peakResidentBytes();
            const auto start = Clock::now();

            // The longest stretch between two questions whether to stop: the longest a
            // stop request can wait, whenever it comes.
            auto asked = start;
            double longestStretch = 0.0;
            const auto question = [&]
            {
                const auto now = Clock::now();
                longestStretch = std::max (longestStretch, std::chrono::duration<double> (now - asked).count());
                asked = now;
                return false;
            };

            if (HrirConversion::convert (source, "Largest", root, engine, question, &reason) != 0)
            {
                state.SkipWithError (("conversion failed: " + reason).toRawUTF8());
                break;
            }
            const double full = std::chrono::duration<double> (Clock::now() - start).count();
            const double grown = peakResidentBytes() - residentBefore;
            engine.release();  // as the plug-in's worker does after a conversion

            constexpr int moments = 12;
            double worst = 0.0, sum = 0.0;

            for (int k = 1; k <= moments; ++k)
            {
                std::atomic<bool> stop { false };
                std::thread worker ([&]
                {
                    BinauralEngine own;
                    LargestSet set (length, rate);
                    HrirConversion::convert (set, "Largest", root, own, [&] { return stop.load(); });
                });

                std::this_thread::sleep_for (std::chrono::duration<double> (full * k / (moments + 1)));
                const auto asked = Clock::now();
                stop = true;
                worker.join();
                const double wait = std::chrono::duration<double> (Clock::now() - asked).count();
                worst = std::max (worst, wait);
                sum += wait;
            }

            state.counters["measurements"] = source.measurements;
            state.counters["peak_growth_MB"] = grown / 1048576.0;
            state.counters["bound_MB"] = HrirConversion::mostBytes / 1048576.0;
            state.counters["full_conversion_s"] = full;
            state.counters["longest_stretch_s"] = longestStretch;
            state.counters["worst_wait_s"] = worst;
            state.counters["mean_wait_s"] = sum / moments;
        }

        root.getParentDirectory().deleteRecursively();
    }

    /** Converts a dense measurement set (`count` directions on a spiral, responses of
        `length` samples at `rate`) once: the seconds it takes and the growth of the
        process's resident memory (MB), against what the memory bound counts for it. */
    void convertDenseSet (benchmark::State& state, unsigned count, unsigned length, float rate)
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("headmix-bench", "", false).getChildFile ("HRTFs");

        for (auto _ : state)
        {
            LargestSet source (length, rate, count);
            BinauralEngine engine;
            juce::String reason;
            resetPeakResident();
            const double residentBefore = peakResidentBytes();
            const auto start = std::chrono::steady_clock::now();

            if (HrirConversion::convert (source, "Dense", root, engine, {}, &reason) != 0)
            {
                state.SkipWithError (("conversion failed: " + reason).toRawUTF8());
                break;
            }

            state.counters["conversion_s"] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.counters["peak_growth_MB"] = (peakResidentBytes() - residentBefore) / 1048576.0;
            state.counters["counted_MB"] = HrirConversion::bytesToConvert (count, 2, length, rate) / 1048576.0;
            state.counters["measurements_held"] = engine.measurementsHeld;
        }

        root.getParentDirectory().deleteRecursively();
    }

    /** The densest measured sets: some 12,000 directions of 256 and of 1024 samples. */
    void BM_HeadMixConvertDense256 (benchmark::State& state) { convertDenseSet (state, 11950, 256, 44100.0f); }
    void BM_HeadMixConvertDense1024 (benchmark::State& state) { convertDenseSet (state, 12000, 1024, 44100.0f); }

    /** The most measurements (responses of 8 samples at 48 kHz: the transform is never
        shorter than 2048 points) and the longest responses (1486 samples at 8 kHz: 8192
        at 44.1 kHz, 35664 at 192 kHz). */
    void BM_HeadMixStopDuringTheLargestConversion (benchmark::State& state) { stopDuringTheLargestConversion (state, 8, 48000.0f); }
    void BM_HeadMixStopDuringTheLongestConversion (benchmark::State& state) { stopDuringTheLargestConversion (state, 1486, 8000.0f); }
}

namespace
{
    /** One read of a set file of 16 MiB whose body, after its first 12 bytes ("RIFF", the
        size, "WAVE"), is zeros, as a crash or a full disk leaves one: the reader walks it
        as chunk headers of empty chunks, one every 8 bytes, and finds no set. The file is
        in the page cache after the first read, as it is when a processor reads the three
        orders of a set one after the other. Seconds per read. */
    void BM_HeadMixReadZeroBodiedSetFile (benchmark::State& state)
    {
        constexpr int fileBytes = 16 << 20;
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("headmix-bench", "", false).getChildFile ("HRTFs");
        const auto file = root.getChildFile ("Zeros").getChildFile (HrirSets::fileName ("Zeros", 3, sampleRate));

        juce::MemoryBlock bytes ((size_t) fileBytes, true);
        bytes.copyFrom ("RIFF", 0, 4);
        const auto declared = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (fileBytes - 8));
        bytes.copyFrom (&declared, 4, 4);
        bytes.copyFrom ("WAVE", 8, 4);

        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
            state.SkipWithError ("the file could not be written");

        for (auto _ : state)
            if (HrirSets::read (root, "Zeros", 3, sampleRate).has_value())
                state.SkipWithError ("a file of zeros read as a set");

        state.counters["file_MiB"] = fileBytes / 1048576.0;
        root.getParentDirectory().deleteRecursively();
    }
}

BENCHMARK (BM_HeadMixStereoDecode);
BENCHMARK (BM_HeadMixUhjIir);
BENCHMARK (BM_HeadMixUhjFir);
BENCHMARK (BM_HeadMixBinauralThirdOrder);
BENCHMARK (BM_HeadMixSwitchIntoBinaural44k32);
BENCHMARK (BM_HeadMixSwitchIntoBinaural192k32);
BENCHMARK (BM_HeadMixConvertKemar)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixConvertDense256)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixConvertDense1024)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixStopDuringTheLargestConversion)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixStopDuringTheLongestConversion)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixReadZeroBodiedSetFile)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_MAIN();
