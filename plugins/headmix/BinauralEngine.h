#pragma once

#include "HrirMeasurements.h"
#include "RealFFT.h"

#include <array>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

/** Interpolates a set of measured head-related impulse responses for any direction.

    The measurement directions are triangulated on the unit sphere by their convex hull,
    the same way whatever order they are listed in (of measurements at one direction, the
    one listed first is taken); a direction is interpolated from the three measurements of
    the hull triangle that contains it, magnitudes and unwrapped phases separately, with
    gains that sum to 1.
    The engine keeps 64 source slots, each a direction with its interpolated left and
    right impulse responses.

    The engine holds the responses of the measurements it interpolates from and makes
    their spectra as a slot needs them, three per slot and ear; told the directions it
    will be asked for, it reads only the corners of their triangles.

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

    /** (azimuth, elevation) in radians, as a slot holds them. */
    using Direction = std::array<float, 2>;

    BinauralEngine();

    /** Opens a SOFA file at targetSampleRate and builds everything; a null or empty path,
        a missing file or a folder changes nothing. Success shows in isInitialised, the
        reason of a failure in `error`. */
    void initialiseEngine (const char* path);

    /** The same from any measurement source, every direction ready to be asked for.
        `shouldStop`, when set, is asked between measurements and between slots: when it
        says so, the engine gives up (not set up). */
    void initialiseEngine (MeasurementSource& source, const std::function<bool()>& shouldStop = {});

    /** The same, reading only the measurements that `directions` and the slots' present
        directions are interpolated from. A slot later turned to another direction whose
        triangle has a corner not read gets silence. */
    void initialiseEngine (MeasurementSource& source, const std::vector<Direction>& directions,
                           const std::function<bool()>& shouldStop = {});

    /** Marks the engine not set up. Its triangulation stays: a set-up from the same
        directions (the next rate of a conversion) takes it instead of triangulating
        again. */
    void close();

    /** Closes the engine and gives back the memory of the responses it holds. */
    void release();

    /** Recomputes the responses of slot i (0..63) for its direction. */
    void updateHRTF (int slot);

    /** Inverse of a 3 x 3 matrix; all zeros when the determinant is 0. */
    static std::array<std::array<float, 3>, 3> inverseMatrix (const std::array<std::array<float, 3>, 3>& m);

    /** The transform size for responses of `length` samples and blocks of `blockSize`:
        the smallest power of two that holds length + blockSize - 1 samples, and `factor`
        times the length; the largest int when that would be beyond 2^30. */
    static int transformSize (int length, int blockSize, int factor = 1) noexcept;

    /** The most memory a set-up holds at once, in bytes, for `measurements` directions of
        which `held` have their responses (`length` samples per ear) read, and a transform
        of `size` points: the directions, the hull and its triangles, the responses held,
        the transform and its spectra, and the slots. */
    static double bytesToSetUp (double measurements, double held, int length, int size) noexcept;

    /** The unit vector the engine takes for a position (any distance): its azimuth and
        elevation rounded to 1/100 degree, 0 azimuth at the poles. A direction written
        in any way (another turn of azimuth, over the pole, Cartesian in any unit) comes
        out as the same numbers, and so the same triangulation. */
    static std::array<double, 3> directionOf (const std::array<float, 3>& position) noexcept;

    //==============================================================================
    /** How deep the centre of the head must lie inside the hull of the measurement
        directions (on the unit sphere): measurements that leave a side of the head open
        (all above a plane through the centre, or close to one) would have the directions
        outside their hull extrapolated with unbounded gains. Sets measured down to about
        6 degrees below the horizon all round pass; KEMAR, measured down to -40 degrees,
        gives 0.64. */
    static constexpr double minimumCentreDepth = 0.1;

    int filterLength = 0;
    std::string error;  // why the last initialisation failed; empty after a success
    double targetSampleRate = 44100.0;
    bool isInitialised = false;
    int engineBlockSize = 1024;

    /** The transform holds at least this many times the response length (see
        transformSize): the interpolated response is longer than the measured ones, and
        the unwrapped phases follow the spectra more closely on finer bins. */
    int transformFactor = 1;
    int fftSize = 0;

    /** Whether the slots get the right ear's responses too (silence otherwise): a
        conversion keeps the left ear only. */
    bool withRightEar = true;

    std::vector<std::array<double, 3>> measurementDirections;
    std::vector<std::size_t> hullTriangles;  // three measurement indices per usable triangle
    std::vector<std::array<std::array<float, 3>, 3>> triangleInverses;
    std::vector<hrtfContainer> sourceSlots;
    int triangulations = 0;  // convex hulls computed over the engine's life
    int measurementsHeld = 0;  // measurements whose responses the last set-up read

private:
    bool setUp (MeasurementSource& source, const std::vector<Direction>* directions, const std::function<bool()>& shouldStop);
    bool triangulate (const std::vector<std::array<float, 3>>& positions);

    /** The triangle a direction is interpolated in, and its gains. */
    size_t triangleOf (const Direction& direction, std::array<float, 3>& gains) const;

    // Per triangle, its inverse in double, and whether its gains are computed with it
    // (where float's rounding would cost them their accuracy).
    std::vector<std::array<std::array<double, 3>, 3>> exactInverses;
    std::vector<bool> gainsInDouble;

    HrirMeasurements held;        // the responses read, at filterLength samples
    std::vector<int> rowOf;       // per measurement, its place in `held`, or -1

    std::unique_ptr<RealFFT> fft;
    int numBins = 0;
    std::vector<double> magnitudeSum, phaseSum;  // numBins each: the interpolation of one ear
};
