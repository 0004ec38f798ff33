#include "AmbisonicsBase.h"

#include <boost/math/special_functions/legendre.hpp>

#include <cmath>
#include <cstdint>

namespace
{
    // Exact up to 20!; the gains need (2 * order)!, so orders up to 10.
    std::uint64_t factorial (int n)
    {
        std::uint64_t result = 1;
        for (int i = 2; i <= n; ++i)
            result *= (std::uint64_t) i;
        return result;
    }
}

void AmbisonicsBase::ambiChannelsSN3D (float azimuth, float elevation, int order, std::vector<float>& out)
{
    if (order < 0)
        order = 0;

    out.resize ((size_t) ((order + 1) * (order + 1)));
    out[0] = 1.0f;

    if (order == 0)
        return;

    const auto azimuthRad = (float) ((double) azimuth * M_PI / 180.0);
    const auto elevationRad = (float) ((double) elevation * M_PI / 180.0);
    const double x = (double) sinf (elevationRad);

    for (int n = 1; n <= order; ++n)
    {
        for (int m = -n; m <= n; ++m)
        {
            const int absM = std::abs (m);

            // Boost's associated Legendre function includes the Condon-Shortley phase
            // (-1)^m; the sign factor below cancels it.
            const auto legendre = (float) boost::math::legendre_p (n, absM, x);
            const double delta = (m == 0) ? 1.0 : 0.0;
            const auto normalisation = (float) std::sqrt ((2.0 - delta) * (double) factorial (n - absM)
                                                          / (double) factorial (n + absM));
            const float sign = (absM % 2 == 0) ? 1.0f : -1.0f;
            const float gain = legendre * sign * normalisation;

            const float angle = (float) absM * azimuthRad;
            out[(size_t) (n * n + n + m)] = gain * (m >= 0 ? cosf (angle) : sinf (angle));
        }
    }
}

void AmbisonicsBase::ambiChannelsN3D (float azimuth, float elevation, int order, std::vector<float>& out)
{
    ambiChannelsSN3D (azimuth, elevation, order, out);

    for (size_t k = 1; k < out.size(); ++k)
    {
        const auto n = (int) std::floor (std::sqrt ((double) k));
        out[k] *= sqrtf ((float) (2 * n + 1));
    }
}

void AmbisonicsBase::getInPhaseWeights3D (int order, std::vector<float>& out)
{
    if (order < 0)
        order = 0;

    out.resize ((size_t) order + 1);
    out[0] = 1.0f;

    if (order == 1)
    {
        out[1] = 1.0f / 3.0f;
        return;
    }

    for (int n = 1; n <= order; ++n)
    {
        const auto numerator = factorial (order) * factorial (order + 1);
        const auto denominator = factorial (order + n + 1) * factorial (order - n);
        out[(size_t) n] = (float) numerator / (float) denominator;
    }
}
