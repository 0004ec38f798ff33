#pragma once

/** What converting a measurement file into an HRIR set may take: the reader of the file
    checks it before anything is triangulated or resampled.
*/
namespace ConversionBudget
{
    /** The most memory a conversion may hold at once, in bytes. */
    constexpr double mostBytes = 2147483648.0;  // 2 GiB

    /** The most measurements (directions) a conversion takes. The triangulation of the
        directions, and libmysofa's load of the file before it, cannot be stopped
        half-way, so a stop request (the plug-in closed) waits for them, and both grow
        with the measurements: on a 2 GHz core under load, the triangulation takes 13 to
        17 us a measurement and the load of responses of 8 samples 4 to 5 us, 0.9 to
        1.1 s in all for 50,000 (bench_HeadMixBench). Four times the densest measured
        sets (some 12,000 directions). */
    constexpr unsigned mostMeasurements = 50000;

    /** What the conversion of a measurement file holds at once at its most, in bytes:
        the file as libmysofa loads it (`measurements` x `receivers` responses of
        `fileLength` samples at `fileRate`, read as 64-bit numbers), its directions and
        their triangulation, and at each rate of the sets the responses of the triangles'
        corners resampled to the rate, the engine's transform and the rendering of an
        order. */
    double bytesToConvert (double measurements, double receivers, double fileLength, double fileRate);
}
