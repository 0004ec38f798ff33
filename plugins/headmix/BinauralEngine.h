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
        a missing file or a folder changes nothing. Success shows in isInitialised, the
        reason of a failure in `error`. */
    void initialiseEngine (const char* path);

    /** The same from any measurement source. `shouldStop`, when set, is asked between
        measurements and between slots: when it says so, the engine gives up (not set up). */
    void initialiseEngine (MeasurementSource& source, const std::function<bool()>& shouldStop = {});

    /** Marks the engine not set up. Its triangulation stays: a set-up from the same
        directions (the next rate of a conversion) takes it instead of triangulating
        again; its spectra stay for the next set-up to reuse. */
    void close();

    /** Closes the engine and gives back the memory of its spectra, the bulk of what it
        holds. */
    void release();

    /** Recomputes the responses of slot i (0..63) for its direction. */
    void updateHRTF (int slot);

    /** Inverse of a 3 x 3 matrix; all zeros when the determinant is 0. */
    static std::array<std::array<float, 3>, 3> inverseMatrix (const std::array<std::array<float, 3>, 3>& m);

    /** The transform size for responses of `length` samples and blocks of `blockSize`:
        the smallest power of two that holds length + blockSize - 1 samples. */
    static int transformSize (int length, int blockSize) noexcept;

    /** The most memory a set-up from `measurements` responses of `length` samples per ear
        holds at once, in bytes: the measurements as read, their spectra, the hull and
        its triangles, the transforms and the slots. */
    static double bytesToSetUp (double measurements, int length, int blockSize) noexcept;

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
    int fftSize = 0;

    std::vector<std::array<double, 3>> measurementDirections;
    std::vector<std::size_t> hullTriangles;  // three measurement indices per usable triangle
    std::vector<std::array<std::array<float, 3>, 3>> triangleInverses;
    std::vector<hrtfContainer> sourceSlots;
    int triangulations = 0;  // convex hulls computed over the engine's life

private:
    /** Leaves the floats of a growing vector unset: the spectra are written measurement by
        measurement, so their memory is touched (and a stop request seen) as they are made,
        not all at once before. */
    template <typename T>
    struct UnsetAllocator : std::allocator<T>
    {
        template <typename U> struct rebind { using other = UnsetAllocator<U>; };

        UnsetAllocator() = default;
        template <typename U> UnsetAllocator (const UnsetAllocator<U>&) noexcept {}

        template <typename U> void construct (U* p) noexcept { ::new (static_cast<void*> (p)) U; }
        template <typename U, typename... Args> void construct (U* p, Args&&... args) { ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...); }
    };

    using Table = std::vector<float, UnsetAllocator<float>>;

    bool build (const HrirMeasurements& set, const std::function<bool()>& shouldStop);
    void releaseSpectra();

    // Per triangle, its inverse in double, and whether its gains are computed with it
    // (where float's rounding would cost them their accuracy).
    std::vector<std::array<std::array<double, 3>, 3>> exactInverses;
    std::vector<bool> gainsInDouble;

    std::unique_ptr<RealFFT> fft;
    int numBins = 0;
    // Per measurement, numBins values each: magnitude and unwrapped phase of each ear.
    Table magnitudesLeft, magnitudesRight, phasesLeft, phasesRight;
};
