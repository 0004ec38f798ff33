#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MYSOFA_HRTF;

/** Head-related impulse responses measured at a set of source positions, resampled to
    one sample rate: what the binaural engine needs of a measurement file.

    positions: Cartesian (x front, y left, z up), any distance.
    responses: measurement-major, then ear (0 left, 1 right), then filterLength samples.
*/
struct HrirMeasurements
{
    int filterLength = 0;
    std::vector<std::array<float, 3>> positions;
    std::vector<float> responses;

    int size() const noexcept { return (int) positions.size(); }

    const float* response (int measurement, int ear) const noexcept
    {
        return responses.data() + ((size_t) measurement * 2 + (size_t) ear) * (size_t) filterLength;
    }

    /** The longest response a set holds: 8192 samples at 44.1 kHz (185.76 ms). */
    static constexpr double longestSamples = 8192.0, longestSamplesRate = 44100.0;

    /** The longest response a set holds at a rate, in samples: the length of the longest
        response resampled to that rate, rounded up as the resampler rounds its lengths.
        The player cuts longer ones. */
    static int longestResponse (double sampleRate) noexcept
    {
        return (int) std::ceil (sampleRate * longestSamples / longestSamplesRate);
    }

    /** Whether a response of `samples` samples at `fileRate` fits in a set: no longer than
        the longest a set holds, compared as durations without rounding, so that it fits
        at every rate of the sets alike. A measurement file whose responses (with their
        delays) do not fit is refused. */
    static bool fitsInASet (double samples, double fileRate) noexcept
    {
        return samples * longestSamplesRate <= longestSamples * fileRate;
    }

    /** The range of sampling rates a measurement file may claim, in Hz. */
    static constexpr double lowestFileRate = 8000.0, highestFileRate = 768000.0;
};

/** Where measurements come from. The production source reads SOFA files; tests feed
    synthetic sets. */
class MeasurementSource
{
public:
    virtual ~MeasurementSource() = default;

    /** The measurements resampled to sampleRate, or nothing with `error` saying why (in
        words a user can read after "could not be converted: "). `shouldStop`, when set,
        is asked between measurements: when it says so, the reading gives up. */
    virtual std::optional<HrirMeasurements> read (double sampleRate, std::string& error,
                                                  const std::function<bool()>& shouldStop) = 0;
};

/** A SOFA file (SimpleFreeFieldHRIR) read through libmysofa, resampled to the requested
    rate, without loudness normalisation. */
class SofaFileSource : public MeasurementSource
{
public:
    explicit SofaFileSource (std::string pathToRead) : path (std::move (pathToRead)) {}
    std::optional<HrirMeasurements> read (double sampleRate, std::string& error,
                                          const std::function<bool()>& shouldStop) override;

    /** The measurements of a file as libmysofa loaded it (mysofa_load, nothing else),
        resampled to sampleRate. The file is checked (libmysofa's check, then its sizes,
        sampling rate, delays, samples and source positions) before anything is
        resampled or converted, so a file that claims an extreme rate, holds values that
        are not numbers, or places a source at a negative or infinite distance is refused
        with `error` set. Each response is delayed by its `Data.Delay` (rounded to whole
        samples at the file's rate) before it is resampled. The left ear is the receiver
        that the receiver positions place at positive y where they place the other at
        negative y, receiver 0 where they do not. Changes `hrtf` (its positions become
        Cartesian, and its receivers change places when receiver 0 is the right ear). */
    static std::optional<HrirMeasurements> measurementsOf (MYSOFA_HRTF& hrtf, double sampleRate, std::string& error,
                                                           const std::function<bool()>& shouldStop);

private:
    std::string path;
};
