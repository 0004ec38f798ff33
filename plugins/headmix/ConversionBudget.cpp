#include "ConversionBudget.h"

#include "BinauralEngine.h"
#include "HrirConversion.h"
#include "HrirSets.h"

#include <algorithm>
#include <cmath>
#include <limits>

double ConversionBudget::bytesToConvert (double measurements, double receivers, double fileLength, double fileRate)
{
    if (! (measurements >= 0.0 && receivers >= 0.0 && fileLength >= 0.0 && fileRate > 0.0))
        return std::numeric_limits<double>::infinity();

    // The file as libmysofa loads it: its responses read as 64-bit numbers (kept in that
    // memory once narrowed to floats), and its positions and other values per
    // measurement.
    const double file = measurements * (receivers * fileLength * 8.0 + 64.0);

    // The measurements read at a rate: the corners of the triangles of the loudspeakers
    // and of the engine's slots, three each at most.
    const double corners = std::min (measurements, 3.0 * (double) (HrirConversion::loudspeakerDirections().size() + BinauralEngine::numSlots));
    double most = 0.0;

    for (const double rate : HrirSets::rates)
    {
        // The resampler's length may exceed the ratio's by one.
        const double length = std::ceil (fileLength * rate / fileRate) + 1.0;

        if (! (length <= (double) (1 << 28)))
            return std::numeric_limits<double>::infinity();

        const int size = BinauralEngine::transformSize ((int) length, HrirConversion::engineBlockSize, HrirConversion::transformFactor);
        const double engine = BinauralEngine::bytesToSetUp (measurements, corners, (int) length, size);

        // The resampler's steps of some 64k samples, in and out; an order's channels
        // before and after the correction, its two bands, and the file writer's buffers.
        const double resampling = 2.0 * std::max (65536.0, receivers * std::max (fileLength, length)) * 4.0;
        const double rendering = (2.0 * 16.0 + 2.0) * length * 4.0 + 1048576.0;

        most = std::max (most, file + engine + resampling + rendering);
    }

    return most;
}
