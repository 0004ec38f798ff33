// HeadMix's processBlock per method: third order in, stereo out, 48 kHz, 512-sample blocks;
// switching into the binaural method at 44.1 and 192 kHz in 32-sample blocks; libmysofa's
// load of a SOFA file against the conversion of the same file into a set (all 15 files,
// time and memory), for the KEMAR measurement and for dense files the bench writes with
// netCDF; the load and the triangulation of the directions against the number of
// measurements; how long a stop request (the plug-in closed) waits for a conversion of the
// largest measurement sets the conversion's bounds admit; the reading of a 16 MiB set file
// whose body is zeros.
#include "PluginProcessor.h"

#include "BinauralEngine.h"
#include "ConversionBudget.h"
#include "HrirConversion.h"
#include "HrirSets.h"

#include <benchmark/benchmark.h>
#include <mysofa.h>
#include <netcdf.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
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
}

namespace
{
    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    /** A folder of the bench's own below the system's temporary folder, removed at the end. */
    struct BenchFolder
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("headmix-bench", "", false);
        BenchFolder() { folder.createDirectory(); }
        ~BenchFolder() { folder.deleteRecursively(); }
        juce::File sets() const { return folder.getChildFile ("HRTFs"); }
    };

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

    /** Measurement m of `count` spread evenly over the sphere on a Fibonacci spiral: azimuth
        and elevation in degrees. */
    std::array<double, 2> spiral (unsigned m, unsigned count)
    {
        const double z = 1.0 - 2.0 * (m + 0.5) / count;
        return { std::fmod (m * 137.50776405, 360.0), std::asin (z) * 180.0 / juce::MathConstants<double>::pi };
    }

    /** An ear's made-up response of `length` samples: an impulse, then decaying noise. */
    template <typename Sample>
    void madeUpResponse (Sample* x, unsigned length, unsigned ear, juce::Random& random)
    {
        std::fill (x, x + length, Sample (0));
        x[std::min (20u, length - 2) + ear] = Sample (0.4);
        for (unsigned n = 22; n < length; ++n)
            x[n] = Sample (0.02f * (random.nextFloat() - 0.5f) * std::exp (-0.01f * (float) n));
    }

    /** Writes a SOFA file of `count` measurements on the spiral, at 1.4 m, with responses
        of `length` samples at `rate`, built as KEMAR's file is (SimpleFreeFieldHRIR in
        netCDF-4, its variables, attributes and dimensions): every variable of 64-bit
        numbers, chunked and deflated at level 1 through the shuffle filter, as KEMAR's
        are. libmysofa (1.3.1) loads none of it otherwise, as found by trying: chunked data
        that is not deflated not at all, deflated data without the shuffle filter as wrong
        numbers, and no variable of more than 64 chunks or with a chunk beyond 8 MiB (as
        netCDF chooses them, the responses of 12,000 x 1024 samples come in chunks of
        10.9 MB). So the measurements of each variable are split into at most 32 chunks,
        each ear's responses into chunks of their own, as KEMAR's are. An empty string
        when the file was written, why not otherwise. */
    std::string writeSofaFile (const juce::File& file, unsigned count, unsigned length, double rate)
    {
        int nc = -1;
        int status = nc_create (file.getFullPathName().toRawUTF8(), NC_NETCDF4 | NC_CLOBBER, &nc);
        const auto failed = [&] (int code) { status = code; return code != NC_NOERR; };
        const auto text = [&] (int variable, const char* name, const char* value)
        {
            return ! failed (nc_put_att_text (nc, variable, name, std::strlen (value), value));
        };

        const auto write = [&]
        {
            const char* globals[][2] = {
                { "Conventions", "SOFA" }, { "Version", "1.0" }, { "SOFAConventions", "SimpleFreeFieldHRIR" },
                { "SOFAConventionsVersion", "1.0" }, { "APIName", "Qor HeadMix bench" }, { "APIVersion", "1.0" },
                { "ApplicationName", "bench_HeadMixBench" }, { "ApplicationVersion", "1.0" }, { "AuthorContact", "" },
                { "Comment", "" }, { "DataType", "FIR" }, { "History", "" }, { "License", "No license" },
                { "Organization", "" }, { "References", "" }, { "RoomType", "free field" }, { "Origin", "" },
                { "DateCreated", "2024-01-01 00:00:00" }, { "DateModified", "2024-01-01 00:00:00" }, { "Title", "" },
                { "DatabaseName", "Dense" }, { "ListenerShortName", "Spiral" } };
            for (const auto& g : globals)
                if (! text (NC_GLOBAL, g[0], g[1]))
                    return false;

            int I, C, R, E, N, M;
            if (failed (nc_def_dim (nc, "I", 1, &I)) || failed (nc_def_dim (nc, "C", 3, &C)) || failed (nc_def_dim (nc, "R", 2, &R))
                || failed (nc_def_dim (nc, "E", 1, &E)) || failed (nc_def_dim (nc, "N", length, &N)) || failed (nc_def_dim (nc, "M", count, &M)))
                return false;

            const auto variable = [&] (const char* name, std::vector<int> dimensions, const char* type, const char* units, int& id)
            {
                std::vector<size_t> chunks;
                for (const int d : dimensions)
                    chunks.push_back (d == M ? (count + 31) / 32 : d == R ? 1 : d == N ? length : d == C ? 3 : 1);

                return ! failed (nc_def_var (nc, name, NC_DOUBLE, (int) dimensions.size(), dimensions.data(), &id))
                    && ! failed (nc_def_var_chunking (nc, id, NC_CHUNKED, chunks.data()))
                    && ! failed (nc_def_var_deflate (nc, id, 1, 1, 1))
                    && (type == nullptr || text (id, "Type", type))
                    && (units == nullptr || text (id, "Units", units));
            };

            int listener, receivers, sources, emitter, up, view, responses, rates, delays;
            if (! variable ("ListenerPosition", { I, C }, "cartesian", "metre", listener)
                || ! variable ("ReceiverPosition", { R, C, I }, "cartesian", "metre", receivers)
                || ! variable ("SourcePosition", { M, C }, "spherical", "degree, degree, metre", sources)
                || ! variable ("EmitterPosition", { E, C, I }, "cartesian", "metre", emitter)
                || ! variable ("ListenerUp", { I, C }, nullptr, nullptr, up)
                || ! variable ("ListenerView", { I, C }, "cartesian", "metre", view)
                || ! variable ("Data.IR", { M, R, N }, nullptr, nullptr, responses)
                || ! variable ("Data.SamplingRate", { I }, nullptr, "hertz", rates)
                || ! variable ("Data.Delay", { I, R }, nullptr, nullptr, delays)
                || failed (nc_enddef (nc)))
                return false;

            // The left ear at positive y, receiver 0.
            const double centre[3] = { 0, 0, 0 }, upwards[3] = { 0, 0, 1 }, forwards[3] = { 1, 0, 0 };
            const double ears[6] = { 0, 0.09, 0, 0, -0.09, 0 }, noDelays[2] = { 0, 0 };
            if (failed (nc_put_var_double (nc, listener, centre)) || failed (nc_put_var_double (nc, receivers, ears))
                || failed (nc_put_var_double (nc, emitter, centre)) || failed (nc_put_var_double (nc, up, upwards))
                || failed (nc_put_var_double (nc, view, forwards)) || failed (nc_put_var_double (nc, rates, &rate))
                || failed (nc_put_var_double (nc, delays, noDelays)))
                return false;

            std::vector<double> positions ((size_t) count * 3);
            for (unsigned m = 0; m < count; ++m)
            {
                const auto [azimuth, elevation] = spiral (m, count);
                positions[(size_t) m * 3] = azimuth;
                positions[(size_t) m * 3 + 1] = elevation;
                positions[(size_t) m * 3 + 2] = 1.4;
            }

            if (failed (nc_put_var_double (nc, sources, positions.data())))
                return false;

            // In one piece: a chunk written in parts would be compressed again for each.
            std::vector<double> samples ((size_t) count * 2 * length);
            juce::Random random (7);
            for (size_t r = 0; r < (size_t) count * 2; ++r)
                madeUpResponse (samples.data() + r * length, length, (unsigned) (r % 2), random);

            return ! failed (nc_put_var_double (nc, responses, samples.data()));
        };

        const bool written = status == NC_NOERR && write();
        const int writeStatus = status;

        if (nc >= 0 && nc_close (nc) != NC_NOERR && written)
            return "netCDF could not close " + file.getFullPathName().toStdString();

        return written ? std::string() : "netCDF could not write " + file.getFullPathName().toStdString() + ": " + nc_strerror (writeStatus);
    }

    /** A file's measurements as libmysofa loads them, and the seconds the load took. */
    struct Loaded
    {
        double seconds = 0.0;
        unsigned measurements = 0, length = 0;
        double rate = 0.0;
        std::string error;
    };

    /** Loads the file as the conversion does (mysofa_load), and checks it. */
    Loaded loadWithLibmysofa (const juce::File& file)
    {
        Loaded loaded;
        int status = 0;
        const auto start = Clock::now();
        MYSOFA_HRTF* hrtf = mysofa_load (file.getFullPathName().toRawUTF8(), &status);
        loaded.seconds = secondsSince (start);

        if (hrtf == nullptr)
        {
            loaded.error = "libmysofa could not load it (error " + std::to_string (status) + ")";
            return loaded;
        }

        if (const int checked = mysofa_check (hrtf); checked != MYSOFA_OK)
            loaded.error = "libmysofa's check refused it (error " + std::to_string (checked) + ")";

        loaded.measurements = hrtf->M;
        loaded.length = hrtf->N;
        loaded.rate = hrtf->DataSamplingRate.values != nullptr ? hrtf->DataSamplingRate.values[0] : 0.0;
        mysofa_free (hrtf);
        return loaded;
    }

    /** A SOFA file loaded by libmysofa alone, read as the conversion reads it (the load and
        the checks of the whole file), and converted: seconds each, the conversion against
        the load, and the growth of the process's resident memory in the conversion (MB)
        against what the memory bound counts for the file. The time shown is the
        conversion's. */
    void loadAndConvert (benchmark::State& state, const juce::File& file)
    {
        BenchFolder folder;

        for (auto _ : state)
        {
            const auto loaded = loadWithLibmysofa (file);

            if (! loaded.error.empty())
            {
                state.SkipWithError (loaded.error.c_str());
                break;
            }

            double read = 0.0;
            {
                SofaFileSource reading (file.getFullPathName().toStdString());
                std::string error;
                const auto start = Clock::now();
                const bool readable = reading.positions (error, {}).has_value();
                read = secondsSince (start);

                if (! readable)
                {
                    state.SkipWithError (("the conversion could not read it: " + error).c_str());
                    break;
                }
            }

            SofaFileSource source (file.getFullPathName().toStdString());
            BinauralEngine engine;
            juce::String reason;
            resetPeakResident();
            const double residentBefore = peakResidentBytes();
            const auto start = Clock::now();

            if (HrirConversion::convert (source, "Converted", folder.sets(), engine, {}, &reason) != 0)
            {
                state.SkipWithError (("conversion failed: " + reason).toRawUTF8());
                break;
            }

            const double conversion = secondsSince (start);
            state.SetIterationTime (conversion);
            state.counters["measurements"] = loaded.measurements;
            state.counters["load_s"] = loaded.seconds;
            state.counters["read_s"] = read;
            state.counters["conversion_s"] = conversion;
            state.counters["conversion_per_load"] = conversion / loaded.seconds;
            state.counters["file_MB"] = (double) file.getSize() / 1048576.0;
            state.counters["peak_growth_MB"] = (peakResidentBytes() - residentBefore) / 1048576.0;
            state.counters["counted_MB"] = ConversionBudget::bytesToConvert (loaded.measurements, 2, loaded.length, loaded.rate) / 1048576.0;
            state.counters["measurements_held"] = engine.measurementsHeld;
        }
    }

    void BM_HeadMixLoadAndConvertKemar (benchmark::State& state)
    {
        loadAndConvert (state, juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"));
    }

    /** The same for a dense file written first: `count` directions on the spiral,
        responses of `length` samples at `rate`. */
    void loadAndConvertDenseFile (benchmark::State& state, unsigned count, unsigned length, double rate)
    {
        BenchFolder folder;
        const auto file = folder.folder.getChildFile ("Dense.sofa");

        if (const auto error = writeSofaFile (file, count, length, rate); ! error.empty())
            state.SkipWithError (error.c_str());

        loadAndConvert (state, file);
    }

    /** The densest measured sets: some 12,000 directions of 256 and of 1024 samples. */
    void BM_HeadMixLoadAndConvertDense256 (benchmark::State& state) { loadAndConvertDenseFile (state, 11950, 256, 44100.0); }
    void BM_HeadMixLoadAndConvertDense1024 (benchmark::State& state) { loadAndConvertDenseFile (state, 12000, 1024, 44100.0); }

    /** The most samples libmysofa loads from a file (256 MiB of responses as 64-bit
        numbers): its load is the longest a stop request can wait for. */
    void BM_HeadMixLoadAndConvertMostSamples (benchmark::State& state) { loadAndConvertDenseFile (state, 32768, 512, 44100.0); }

    /** The directions of `count` measurements on the spiral, for an engine to triangulate. */
    class SpiralDirections : public MeasurementSource
    {
    public:
        explicit SpiralDirections (unsigned countToUse) : count (countToUse) {}

        std::optional<std::vector<std::array<float, 3>>> positions (std::string& error, const std::function<bool()>&) override
        {
            error.clear();
            std::vector<std::array<float, 3>> all (count);
            for (unsigned m = 0; m < count; ++m)
            {
                const auto [azimuth, elevation] = spiral (m, count);
                const double a = azimuth * juce::MathConstants<double>::pi / 180.0, e = elevation * juce::MathConstants<double>::pi / 180.0;
                all[m] = { (float) (1.4 * std::cos (a) * std::cos (e)), (float) (1.4 * std::sin (a) * std::cos (e)), (float) (1.4 * std::sin (e)) };
            }
            return all;
        }

        std::optional<HrirMeasurements> read (double, const std::vector<int>&, std::string& error, const std::function<bool()>&) override
        {
            error = "no responses";
            return std::nullopt;
        }

    private:
        const unsigned count;
    };

    /** What grows with the number of measurements and cannot be stopped half-way, against
        that number: libmysofa's load of a file of `count` measurements (responses of 8
        samples at 48 kHz, the shortest the conversion takes at full count), and the
        triangulation of their directions in an engine's set-up, from its start to its
        first question whether to stop. Seconds each. */
    void BM_HeadMixLoadAndTriangulate (benchmark::State& state)
    {
        const auto count = (unsigned) state.range (0);
        BenchFolder folder;
        const auto file = folder.folder.getChildFile ("Directions.sofa");

        if (const auto error = writeSofaFile (file, count, 8, 48000.0); ! error.empty())
            state.SkipWithError (error.c_str());

        for (auto _ : state)
        {
            const auto loaded = loadWithLibmysofa (file);

            if (! loaded.error.empty())
            {
                state.SkipWithError (loaded.error.c_str());
                break;
            }

            SpiralDirections source (count);
            BinauralEngine engine;
            double triangulation = -1.0;
            const auto start = Clock::now();
            engine.initialiseEngine (source, HrirConversion::loudspeakerDirections(), [&]
            {
                if (triangulation < 0.0)
                    triangulation = secondsSince (start);
                return true;
            });

            if (engine.triangulations != 1 || triangulation < 0.0)
            {
                state.SkipWithError ("the directions were not triangulated");
                break;
            }

            state.counters["measurements"] = count;
            state.counters["load_s"] = loaded.seconds;
            state.counters["triangulation_s"] = triangulation;
            state.counters["both_s"] = loaded.seconds + triangulation;
            state.counters["triangulation_us_per_measurement"] = 1.0e6 * triangulation / count;
        }
    }

    /** The most measurements of `length` samples at `rate` a file may hold: as many as the
        conversion takes, fewer when its memory bound admits fewer. */
    unsigned mostAdmitted (unsigned length, float rate)
    {
        unsigned low = 4, high = std::min (ConversionBudget::mostMeasurements, 1u << 24) + 1;
        while (high - low > 1)
        {
            const unsigned middle = low + (high - low) / 2;
            (ConversionBudget::bytesToConvert (middle, 2, length, rate) <= ConversionBudget::mostBytes ? low : high) = middle;
        }
        return low;
    }

    /** The largest set of `length` samples at `rate` the bounds admit, made up in memory
        in KEMAR's structure, as libmysofa would load such a file: no file of it need be
        written, and it may hold more than libmysofa loads from a file (256 MiB of
        responses as 64-bit numbers), as a later libmysofa may. */
    class LargestSet : public SofaFileSource
    {
    public:
        LargestSet (unsigned lengthToUse, float rateToUse)
            : SofaFileSource ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"),
              length (lengthToUse), rate (rateToUse), measurements (mostAdmitted (lengthToUse, rateToUse))
        {
        }

        const unsigned length;
        const float rate;
        const unsigned measurements;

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
                const auto [azimuth, elevation] = spiral (m, measurements);
                positions[m * 3] = (float) azimuth;
                positions[m * 3 + 1] = (float) elevation;
                positions[m * 3 + 2] = 1.4f;

                for (unsigned ear = 0; ear < h.R; ++ear)
                    madeUpResponse (samples + ((size_t) m * h.R + ear) * length, length, ear, random);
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

    /** Converts a set once in full, then again, stopping it at evenly spread moments of
        that time: the wait from each request to the conversion's return, as the
        processor's destructor waits for its worker; and the longest stretch of the full
        conversion between two of its questions whether to stop. Seconds; the growth of
        the process's resident memory in the full conversion, against the bound, in MB.
        `makeSource` gives a fresh source of the set for each conversion. */
    void stopDuringConversion (benchmark::State& state, const std::function<std::unique_ptr<SofaFileSource>()>& makeSource,
                               unsigned measurements)
    {
        BenchFolder folder;
        const auto root = folder.sets();

        for (auto _ : state)
        {
            auto source = makeSource();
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

            if (HrirConversion::convert (*source, "Largest", root, engine, question, &reason) != 0)
            {
                state.SkipWithError (("conversion failed: " + reason).toRawUTF8());
                break;
            }
            const double full = secondsSince (start);
            const double grown = peakResidentBytes() - residentBefore;
            engine.release();  // as the plug-in's worker does after a conversion
            source.reset();

            constexpr int moments = 12;
            double worst = 0.0, sum = 0.0;

            for (int k = 1; k <= moments; ++k)
            {
                std::atomic<bool> stop { false };
                std::thread worker ([&]
                {
                    BinauralEngine own;
                    auto set = makeSource();
                    HrirConversion::convert (*set, "Largest", root, own, [&] { return stop.load(); });
                });

                std::this_thread::sleep_for (std::chrono::duration<double> (full * k / (moments + 1)));
                const auto requested = Clock::now();
                stop = true;
                worker.join();
                const double wait = secondsSince (requested);
                worst = std::max (worst, wait);
                sum += wait;
            }

            state.counters["measurements"] = measurements;
            state.counters["peak_growth_MB"] = grown / 1048576.0;
            state.counters["bound_MB"] = ConversionBudget::mostBytes / 1048576.0;
            state.counters["full_conversion_s"] = full;
            state.counters["longest_stretch_s"] = longestStretch;
            state.counters["worst_wait_s"] = worst;
            state.counters["mean_wait_s"] = sum / moments;
        }
    }

    /** The most measurements (responses of 8 samples at 48 kHz: the transform is never
        shorter than 2048 points), as a file written first; libmysofa's load of it is part
        of what a stop request may wait for. */
    void BM_HeadMixStopDuringTheLargestConversion (benchmark::State& state)
    {
        constexpr unsigned length = 8;
        constexpr double rate = 48000.0;
        const unsigned measurements = mostAdmitted (length, (float) rate);
        BenchFolder folder;
        const auto file = folder.folder.getChildFile ("Largest.sofa");

        if (const auto error = writeSofaFile (file, measurements, length, rate); ! error.empty())
            state.SkipWithError (error.c_str());

        stopDuringConversion (state, [&] { return std::make_unique<SofaFileSource> (file.getFullPathName().toStdString()); },
                              measurements);
    }

    /** The longest responses (1486 samples at 8 kHz: 8192 at 44.1 kHz, 35664 at 192 kHz),
        as many as the memory bound admits, made up in memory. */
    void BM_HeadMixStopDuringTheLongestConversion (benchmark::State& state)
    {
        stopDuringConversion (state, [] { return std::make_unique<LargestSet> (1486, 8000.0f); }, mostAdmitted (1486, 8000.0f));
    }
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
BENCHMARK (BM_HeadMixLoadAndConvertKemar)->Unit (benchmark::kSecond)->Iterations (1)->UseManualTime();
BENCHMARK (BM_HeadMixLoadAndConvertDense256)->Unit (benchmark::kSecond)->Iterations (1)->UseManualTime();
BENCHMARK (BM_HeadMixLoadAndConvertDense1024)->Unit (benchmark::kSecond)->Iterations (1)->UseManualTime();
BENCHMARK (BM_HeadMixLoadAndConvertMostSamples)->Unit (benchmark::kSecond)->Iterations (1)->UseManualTime();
BENCHMARK (BM_HeadMixLoadAndTriangulate)->Unit (benchmark::kSecond)->Iterations (1)
    ->Arg (12000)->Arg (25000)->Arg (50000)->Arg (100000)->Arg (200000)->Arg (400000)->Arg (800000)->Arg (1190000);
BENCHMARK (BM_HeadMixStopDuringTheLargestConversion)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixStopDuringTheLongestConversion)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_HeadMixReadZeroBodiedSetFile)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_MAIN();
