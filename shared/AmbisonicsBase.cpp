#include "AmbisonicsBase.h"

#include <boost/math/special_functions/legendre.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
    // Evaluate in double precision throughout (Boost would otherwise promote to long double).
    using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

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
    // Exact 64-bit factorials hold up to order 10.
    order = std::clamp (order, 0, 10);
    out.resize ((size_t) ((order + 1) * (order + 1)));
    out[0] = 1.0f;

    if (order == 0)
        return;

    const auto azimuthRad = (float) ((double) azimuth * M_PI / 180.0);
    const auto elevationRad = (float) ((double) elevation * M_PI / 180.0);
    const double x = (double) sinf (elevationRad);

    // Associated Legendre values P(n, m) for 0 <= m <= n <= order: Boost's value at n = m,
    // then Boost's upward recurrence in n (the same steps legendre_p takes for each call,
    // shared here across degrees). They include the Condon-Shortley phase (-1)^m.
    constexpr int maxOrder = 10;
    double legendre[maxOrder + 1][maxOrder + 1] = {};

    for (int m = 0; m <= order; ++m)
    {
        legendre[m][m] = boost::math::legendre_p (m, m, x, DoublePolicy());

        if (m + 1 <= order)
            legendre[m + 1][m] = boost::math::legendre_next ((unsigned) m, (unsigned) m, x, legendre[m][m], 0.0);

        for (int n = m + 2; n <= order; ++n)
            legendre[n][m] = boost::math::legendre_next ((unsigned) (n - 1), (unsigned) m, x,
                                                         legendre[n - 1][m], legendre[n - 2][m]);
    }

    float cosines[maxOrder + 1], sines[maxOrder + 1];
    for (int m = 0; m <= order; ++m)
    {
        const float angle = (float) m * azimuthRad;
        cosines[m] = cosf (angle);
        sines[m] = sinf (angle);
    }

    for (int n = 1; n <= order; ++n)
    {
        for (int m = -n; m <= n; ++m)
        {
            const int absM = std::abs (m);
            const auto p = (float) legendre[n][absM];
            const double delta = (m == 0) ? 1.0 : 0.0;
            const auto normalisation = (float) std::sqrt ((2.0 - delta) * (double) factorial (n - absM)
                                                          / (double) factorial (n + absM));
            // The sign cancels Boost's Condon-Shortley phase.
            const float sign = (absM % 2 == 0) ? 1.0f : -1.0f;
            const float gain = p * sign * normalisation;

            out[(size_t) (n * n + n + m)] = gain * (m >= 0 ? cosines[absM] : sines[absM]);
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
