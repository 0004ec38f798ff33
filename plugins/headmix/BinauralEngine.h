#pragma once

#include "HrirMeasurements.h"
#include "RealFFT.h"

#include <array>
#include <memory>
#include <vector>

/** Interpolates a set of measured head-related impulse responses for any direction.

    The measurement directions are triangulated on the unit sphere by their convex hull;
    a direction is interpolated from the three measurements of the hull triangle that
    contains it, magnitudes and unwrapped phases separately, with gains that sum to 1.
    The engine keeps 64 source slots, each a direction with its interpolated left and
    right impulse responses.

    Not thread-safe: one thread at a time (in HeadMix, the conversion worker).
*/
class BinauralEngine
{
public:
    struct hrtfContainer
    {
        float sourceAzimuth = 0.0f;    // radians, 0 = front, positive to the left
        float sourceElevation = 0.0f;  // radians, positive upwards
        std::vector<float> hrirLeft, hrirRight;  // filterLength samples each
    };

    static constexpr int numSlots = 64;

    BinauralEngine();

    /** Opens a SOFA file at targetSampleRate and builds everything; a null or empty path,
        a missing file or a folder changes nothing. Success shows in isInitialised. */
    void initialiseEngine (const char* path);

    /** The same from any measurement source. */
    void initialiseEngine (MeasurementSource& source);

    /** Marks the engine not set up and drops the measurements. */
    void close();

    /** Recomputes the responses of slot i (0..63) for its direction. */
    void updateHRTF (int slot);

    /** Inverse of a 3 x 3 matrix; all zeros when the determinant is 0. */
    static std::array<std::array<float, 3>, 3> inverseMatrix (const std::array<std::array<float, 3>, 3>& m);

    //==============================================================================
    int filterLength = 0;
    int sofaError = 0;
    double targetSampleRate = 44100.0;
    bool isInitialised = false;
    int engineBlockSize = 1024;
    int fftSize = 0;

    std::vector<std::array<double, 3>> measurementDirections;
    std::vector<std::size_t> hullTriangles;  // three measurement indices per usable triangle
    std::vector<std::array<std::array<float, 3>, 3>> triangleInverses;
    std::vector<hrtfContainer> sourceSlots;

private:
    bool build (const HrirMeasurements& set);

    std::unique_ptr<RealFFT> fft;
    int numBins = 0;
    // Per measurement, numBins values each: magnitude and unwrapped phase of each ear.
    std::vector<float> magnitudesLeft, magnitudesRight, phasesLeft, phasesRight;
};
