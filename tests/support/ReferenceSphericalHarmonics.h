#pragma once

#include <array>
#include <cmath>
#include <vector>

/** An independent reference for the real spherical harmonics up to order 3.

    Each ACN channel is written out as its own closed-form trigonometric formula, in double
    precision, with SN3D normalisation and without the Condon-Shortley phase. Azimuth in
    degrees, 0 = front, positive to the left; elevation in degrees, positive upwards.
    Nothing here shares code with the production recursion or Legendre evaluation, so a
    test that compares against it checks the production maths against textbook formulas.

    The direction helpers use the suite's axes: x to the front, y to the left, z upwards.
*/
namespace ReferenceSphericalHarmonics
{
    constexpr int maxOrder = 3;
    constexpr int maxChannels = 16;

    inline double degreesToRadians (double degrees) { return degrees * 3.14159265358979323846 / 180.0; }
    inline double radiansToDegrees (double radians) { return radians * 180.0 / 3.14159265358979323846; }

    /** Degree n of ACN channel k (k = n^2 + n + m). */
    inline int degreeOf (int acn) { return (int) std::floor (std::sqrt ((double) acn) + 1.0e-9); }

    inline int numChannelsForOrder (int order) { return (order + 1) * (order + 1); }

    /** All 16 SN3D gains of order 0 to 3 in ACN order. */
    inline std::array<double, maxChannels> sn3dAll (double azimuthDegrees, double elevationDegrees)
    {
        const double az = degreesToRadians (azimuthDegrees);
        const double el = degreesToRadians (elevationDegrees);
        const double ce = std::cos (el), se = std::sin (el);

        std::array<double, maxChannels> g {};

        // Order 0 (W).
        g[0] = 1.0;

        // Order 1: Y, Z, X.
        g[1] = std::sin (az) * ce;
        g[2] = se;
        g[3] = std::cos (az) * ce;

        // Order 2: V, T, R, S, U.
        g[4] = std::sqrt (3.0) / 2.0 * std::sin (2.0 * az) * ce * ce;
        g[5] = std::sqrt (3.0) / 2.0 * std::sin (az) * std::sin (2.0 * el);
        g[6] = (3.0 * se * se - 1.0) / 2.0;
        g[7] = std::sqrt (3.0) / 2.0 * std::cos (az) * std::sin (2.0 * el);
        g[8] = std::sqrt (3.0) / 2.0 * std::cos (2.0 * az) * ce * ce;

        // Order 3: Q, O, M, K, L, N, P.
        g[9]  = std::sqrt (5.0 / 8.0) * std::sin (3.0 * az) * ce * ce * ce;
        g[10] = std::sqrt (15.0) / 2.0 * std::sin (2.0 * az) * se * ce * ce;
        g[11] = std::sqrt (3.0 / 8.0) * std::sin (az) * ce * (5.0 * se * se - 1.0);
        g[12] = se * (5.0 * se * se - 3.0) / 2.0;
        g[13] = std::sqrt (3.0 / 8.0) * std::cos (az) * ce * (5.0 * se * se - 1.0);
        g[14] = std::sqrt (15.0) / 2.0 * std::cos (2.0 * az) * se * ce * ce;
        g[15] = std::sqrt (5.0 / 8.0) * std::cos (3.0 * az) * ce * ce * ce;

        return g;
    }

    /** The (order + 1)^2 SN3D gains, order 0 to 3. */
    inline std::vector<double> sn3d (double azimuthDegrees, double elevationDegrees, int order)
    {
        const auto all = sn3dAll (azimuthDegrees, elevationDegrees);
        return { all.begin(), all.begin() + numChannelsForOrder (order) };
    }

    /** The (order + 1)^2 N3D gains: SN3D times sqrt (2n + 1). */
    inline std::vector<double> n3d (double azimuthDegrees, double elevationDegrees, int order)
    {
        auto gains = sn3d (azimuthDegrees, elevationDegrees, order);
        for (size_t k = 0; k < gains.size(); ++k)
            gains[k] *= std::sqrt (2.0 * degreeOf ((int) k) + 1.0);
        return gains;
    }

    //==============================================================================
    struct Direction
    {
        double x = 1.0, y = 0.0, z = 0.0;
    };

    inline Direction toDirection (double azimuthDegrees, double elevationDegrees)
    {
        const double az = degreesToRadians (azimuthDegrees);
        const double el = degreesToRadians (elevationDegrees);
        return { std::cos (az) * std::cos (el), std::sin (az) * std::cos (el), std::sin (el) };
    }

    struct AzimuthElevation
    {
        double azimuth = 0.0, elevation = 0.0;  // degrees
    };

    inline AzimuthElevation toAzimuthElevation (const Direction& d)
    {
        const double length = std::sqrt (d.x * d.x + d.y * d.y + d.z * d.z);
        return { radiansToDegrees (std::atan2 (d.y, d.x)),
                 radiansToDegrees (std::asin (std::fmax (-1.0, std::fmin (1.0, d.z / length)))) };
    }

    inline std::vector<double> sn3d (const Direction& d, int order)
    {
        const auto ae = toAzimuthElevation (d);
        return sn3d (ae.azimuth, ae.elevation, order);
    }

    inline std::vector<double> n3d (const Direction& d, int order)
    {
        const auto ae = toAzimuthElevation (d);
        return n3d (ae.azimuth, ae.elevation, order);
    }
}
