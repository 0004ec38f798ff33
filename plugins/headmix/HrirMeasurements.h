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

    /** The longest response a set holds at a rate, in samples (8192 at 44.1 kHz): the
        player cuts longer ones, and a measurement file whose responses would be longer
        at some rate of the sets is refused. */
    static int longestResponse (double sampleRate) noexcept
    {
        return (int) std::lround (sampleRate * 8192.0 / 44100.0);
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
        sampling rate, samples and source positions) before anything is resampled or
        converted, so a file that claims an extreme rate, holds values that are not
        numbers, or places a source at a negative or infinite distance is refused with
        `error` set. Changes `hrtf` (its positions become Cartesian). */
    static std::optional<HrirMeasurements> measurementsOf (MYSOFA_HRTF& hrtf, double sampleRate, std::string& error,
                                                           const std::function<bool()>& shouldStop);

private:
    std::string path;
};
