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
    synthetic sets.

    The measurements are read once, at the first question: a conversion asks for their
    directions (to triangulate them) and then, at each rate, for the few responses that
    its loudspeaker directions are interpolated from. */
class MeasurementSource
{
public:
    virtual ~MeasurementSource() = default;

    /** The source position of every measurement (Cartesian: x front, y left, z up, any
        distance), or nothing with `error` saying why (in words a user can read after
        "could not be converted: "). `shouldStop`, when set, is asked while the
        measurements are read: when it says so, the reading gives up. */
    virtual std::optional<std::vector<std::array<float, 3>>> positions (std::string& error,
                                                                        const std::function<bool()>& shouldStop) = 0;

    /** The measurements `which` (indices into positions(), in that order), their
        responses resampled to sampleRate with the gain they have as filters at the file's
        own rate (a response at twice the rate has samples of half the size); or nothing
        with `error` saying why.
        `shouldStop`, when set, is asked between measurements. */
    virtual std::optional<HrirMeasurements> read (double sampleRate, const std::vector<int>& which, std::string& error,
                                                  const std::function<bool()>& shouldStop) = 0;

    /** Every measurement, resampled to sampleRate. */
    std::optional<HrirMeasurements> readAll (double sampleRate, std::string& error, const std::function<bool()>& shouldStop);
};

/** A SOFA file (SimpleFreeFieldHRIR) read through libmysofa, resampled to the requested
    rates, without loudness normalisation: each response keeps the gain it has at the
    file's rate, so a set plays as loud at every rate.

    The file is loaded once (mysofa_load) and checked (libmysofa's check, then its sizes,
    number of measurements, sampling rate, delays, samples and source positions) before
    anything is resampled, triangulated or converted, so a file that holds more
    measurements than a conversion takes (ConversionBudget::mostMeasurements), claims an
    extreme rate, holds values that are not numbers, or places a source at a negative or
    infinite distance is refused with `error` set.
    Only the measurements asked for are resampled, each delayed by its `Data.Delay`
    (rounded to whole samples at the file's rate) first. The left ear is the receiver that
    the receiver positions place at positive y where they place the other at negative y,
    receiver 0 where they do not. */
class SofaFileSource : public MeasurementSource
{
public:
    explicit SofaFileSource (std::string pathToRead);
    ~SofaFileSource() override;

    std::optional<std::vector<std::array<float, 3>>> positions (std::string& error,
                                                                const std::function<bool()>& shouldStop) override;
    std::optional<HrirMeasurements> read (double sampleRate, const std::vector<int>& which, std::string& error,
                                          const std::function<bool()>& shouldStop) override;

protected:
    /** The file as libmysofa loads it, or null with `status` set to its error code: read
        through the name of the file's opening, or through the file's own name while that
        still leads to the file that was opened and checked. Sources made up for tests
        override it to hand over changed data; the result is released with mysofa_free. */
    virtual MYSOFA_HRTF* load (int& status);

private:
    bool open (std::string& error);

    /** Why libmysofa could not load the file, from its error code and the file. */
    std::string loadFailure (int status) const;

    /** load()'s status when the file's name no longer leads to the file that was checked. */
    static constexpr int replacedStatus = -2;
    static constexpr const char* replaced = "it was replaced while it was being read";

    std::string path;
    std::string reading;  // the name load() reads the file by, while open() runs
    int opened = -1;      // the file that was checked, open while open() runs (not on Windows)
    std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> hrtf;  // checked; positions Cartesian
    std::vector<unsigned> delays;                               // whole samples, per measurement and ear
    unsigned delayedLength = 0;                                 // the responses' length with the longest delay
    std::vector<std::array<float, 3>> cartesian;
};
