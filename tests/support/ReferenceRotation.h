#pragma once

// Rotations of directions in double precision, written from the textbook definitions, as
// an independent reference for the rotator and the plug-ins that use it.
//
// Axes: x to the front, y to the left, z upwards. R = Rx(roll) * Ry(pitch) * Rz(yaw):
// applied to a direction, the yaw acts first, then the pitch, then the roll, all about the
// fixed axes.

#include "ReferenceSphericalHarmonics.h"

#include <array>
#include <cmath>

namespace ReferenceRotation
{
    using Matrix3 = std::array<std::array<double, 3>, 3>;

    inline Matrix3 multiply (const Matrix3& a, const Matrix3& b)
    {
        Matrix3 c {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    c[i][j] += a[i][k] * b[k][j];
        return c;
    }

    /** R = Rx(roll) * Ry(pitch) * Rz(yaw), angles in degrees. */
    inline Matrix3 rotation (double yaw, double pitch, double roll)
    {
        namespace ref = ReferenceSphericalHarmonics;
        const double y = ref::degreesToRadians (yaw);
        const double p = ref::degreesToRadians (pitch);
        const double r = ref::degreesToRadians (roll);

        const Matrix3 rz { { { std::cos (y), -std::sin (y), 0.0 }, { std::sin (y), std::cos (y), 0.0 }, { 0.0, 0.0, 1.0 } } };
        const Matrix3 ry { { { std::cos (p), 0.0, std::sin (p) }, { 0.0, 1.0, 0.0 }, { -std::sin (p), 0.0, std::cos (p) } } };
        const Matrix3 rx { { { 1.0, 0.0, 0.0 }, { 0.0, std::cos (r), -std::sin (r) }, { 0.0, std::sin (r), std::cos (r) } } };
        return multiply (multiply (rx, ry), rz);
    }

    inline ReferenceSphericalHarmonics::Direction rotate (const Matrix3& r, const ReferenceSphericalHarmonics::Direction& d)
    {
        return { r[0][0] * d.x + r[0][1] * d.y + r[0][2] * d.z,
                 r[1][0] * d.x + r[1][1] * d.y + r[1][2] * d.z,
                 r[2][0] * d.x + r[2][1] * d.y + r[2][2] * d.z };
    }
}
