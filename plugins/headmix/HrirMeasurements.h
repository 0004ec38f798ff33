#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

/** Where measurements come from. The production source reads SOFA files; tests feed
    synthetic sets. */
class MeasurementSource
{
public:
    virtual ~MeasurementSource() = default;

    /** The measurements resampled to sampleRate, or nothing (error set to a non-zero code). */
    virtual std::optional<HrirMeasurements> read (double sampleRate, int& error) = 0;
};

/** A SOFA file (SimpleFreeFieldHRIR) read through libmysofa, resampled to the requested
    rate, without loudness normalisation. */
class SofaFileSource : public MeasurementSource
{
public:
    explicit SofaFileSource (std::string pathToRead) : path (std::move (pathToRead)) {}
    std::optional<HrirMeasurements> read (double sampleRate, int& error) override;

private:
    std::string path;
};
