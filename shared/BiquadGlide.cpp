#include "BiquadGlide.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Complex = std::complex<double>;

    bool finite (const Complex& z) noexcept
    {
        return std::isfinite (z.real()) && std::isfinite (z.imag());
    }

    /** The two roots of z^2 + b z + c as 2c / (-b + s) and 2c / (-b - s), s the principal
        square root of the real b^2 - 4c. Taken from the real discriminant, so that a
        negative one always gives s = +i sqrt(4c - b^2): complex arithmetic would carry a
        signed zero imaginary part into the square root and pick -i sqrt(...) for some
        signs of b, which pairs the roots of two sections crosswise and sends a glide
        between them off the straight line. */
    void roots (double b, double c, Complex& first, Complex& second) noexcept
    {
        const double discriminant = b * b - 4.0 * c;
        const Complex s = discriminant >= 0.0 ? Complex (std::sqrt (discriminant), 0.0)
                                              : Complex (0.0, std::sqrt (-discriminant));
        first = 2.0 * c / (-b + s);
        second = 2.0 * c / (-b - s);
    }

    /** A polynomial of degree 3 at most in the step count t, as power-basis terms. */
    struct Cubic
    {
        double c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    };

    /** Real part of the product of two complex linear functions (a0 + a1 t)(b0 + b1 t). */
    struct ComplexQuadratic
    {
        Complex c0, c1, c2;
    };

    ComplexQuadratic product (Complex a0, Complex a1, Complex b0, Complex b1) noexcept
    {
        return { a0 * b0, a0 * b1 + a1 * b0, a1 * b1 };
    }
}

BiquadGlide::PolesZeros BiquadGlide::coeffsToPolesAndZeros (const Coefficients& c) noexcept
{
    PolesZeros out;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

    out[0] = b0;
    roots (b1 / b0, b2 / b0, out[1], out[2]);
    roots (a1, a2, out[3], out[4]);
    return out;
}

std::array<double, 5> BiquadGlide::polesAndZerosToCoeffs (const PolesZeros& p) noexcept
{
    const auto& g = p[0];
    return { g.real(),
             (-g * (p[1] + p[2])).real(),
             (g * p[1] * p[2]).real(),
             -(p[3].real() + p[4].real()),
             (p[3] * p[4]).real() };
}

bool BiquadGlide::isFinite (const Coefficients& c) noexcept
{
    for (auto v : c)
        if (! std::isfinite (v))
            return false;

    return true;
}

bool BiquadGlide::hasPolesAndZeros (const Coefficients& c) noexcept
{
    if (! isFinite (c) || c[0] == 0.0f || c[2] == 0.0f || c[4] == 0.0f)
        return false;

    for (const auto& z : coeffsToPolesAndZeros (c))
        if (! finite (z))
            return false;

    return true;
}

//==============================================================================
void BiquadGlide::install (const Coefficients& values) noexcept
{
    if (! isFinite (values))
    {
        // Hold what is in force; the position (if any) stays valid.
        if (positionValid)
            startPolesZeros = currentPolesZeros();

        freeze();
        targetCoefficients = values;
        targetValid = false;
        return;
    }

    targetCoefficients = values;
    gliding = false;
    glideCounter = 0;

    currentCoefficients = values;
    targetValid = hasPolesAndZeros (values);
    positionValid = targetValid;

    if (targetValid)
        targetPolesZeros = coeffsToPolesAndZeros (values);

    for (auto& term : poly)
        std::fill (std::begin (term), std::end (term), 0.0);
    for (int i = 0; i < 5; ++i)
        poly[0][i] = values[(size_t) i];
}

void BiquadGlide::freeze() noexcept
{
    const double t = (double) glideCounter;
    double now[5];
    for (int i = 0; i < 5; ++i)
        now[i] = valueAt (i, t);

    for (auto& term : poly)
        std::fill (std::begin (term), std::end (term), 0.0);
    for (int i = 0; i < 5; ++i)
        poly[0][i] = now[i];

    gliding = false;
    glideCounter = 0;
}

bool BiquadGlide::retarget (const Coefficients& values) noexcept
{
    bool same = true;

    for (size_t i = 0; i < 5; ++i)
        same = same && values[i] == targetCoefficients[i];  // false for a NaN on either side

    if (same)
        return false;

    // Where the filter stands now, before the target moves.
    const bool fromPosition = hasPosition();
    const auto from = fromPosition ? currentPolesZeros() : PolesZeros {};
    const double t = (double) glideCounter;
    const std::array<double, 5> fromValues { valueAt (0, t), valueAt (1, t), valueAt (2, t), valueAt (3, t), valueAt (4, t) };

    targetCoefficients = values;

    if (! isFinite (values))
    {
        // Never install a non-finite set: hold the coefficients in force.
        targetValid = false;
        positionValid = fromPosition;
        if (fromPosition)
            startPolesZeros = from;
        freeze();
        return true;
    }

    targetValid = hasPolesAndZeros (values);
    if (targetValid)
        targetPolesZeros = coeffsToPolesAndZeros (values);

    if (glideLength < 1)
    {
        install (values);
        return true;
    }

    if (targetValid && fromPosition)
        startPolesZerosGlide (from);
    else
        startCoefficientGlide (fromValues);

    return true;
}

void BiquadGlide::startPolesZerosGlide (const PolesZeros& from) noexcept
{
    const double length = (double) glideLength;

    for (size_t i = 0; i < 5; ++i)
        polesZerosStep[i] = (targetPolesZeros[i] - from[i]) / length;

    startPolesZeros = from;
    inPolesZeros = true;
    positionValid = true;
    gliding = true;
    glideCounter = 0;

    // Each coefficient along the line from + t * step, as a polynomial in t.
    const auto& g = from[0];
    const auto& dg = polesZerosStep[0];
    const auto sum = from[1] + from[2], dSum = polesZerosStep[1] + polesZerosStep[2];
    const auto zz = product (from[1], polesZerosStep[1], from[2], polesZerosStep[2]);
    const auto pp = product (from[3], polesZerosStep[3], from[4], polesZerosStep[4]);

    Cubic terms[5];
    terms[0] = { g.real(), dg.real(), 0.0, 0.0 };

    const auto gs = product (g, dg, sum, dSum);
    terms[1] = { -gs.c0.real(), -gs.c1.real(), -gs.c2.real(), 0.0 };

    // g (zz.c0 + zz.c1 t + zz.c2 t^2), g = g + dg t.
    terms[2] = { (g * zz.c0).real(),
                (g * zz.c1 + dg * zz.c0).real(),
                (g * zz.c2 + dg * zz.c1).real(),
                (dg * zz.c2).real() };

    terms[3] = { -(from[3].real() + from[4].real()),
                -(polesZerosStep[3].real() + polesZerosStep[4].real()), 0.0, 0.0 };
    terms[4] = { pp.c0.real(), pp.c1.real(), pp.c2.real(), 0.0 };

    for (int i = 0; i < 5; ++i)
    {
        poly[0][i] = terms[i].c0;
        poly[1][i] = terms[i].c1;
        poly[2][i] = terms[i].c2;
        poly[3][i] = terms[i].c3;
    }
}

void BiquadGlide::startCoefficientGlide (const std::array<double, 5>& from) noexcept
{
    const double length = (double) glideLength;

    for (auto& term : poly)
        std::fill (std::begin (term), std::end (term), 0.0);

    for (int i = 0; i < 5; ++i)
    {
        poly[0][i] = from[(size_t) i];
        poly[1][i] = ((double) targetCoefficients[(size_t) i] - from[(size_t) i]) / length;
    }

    inPolesZeros = false;
    positionValid = false;
    gliding = true;
    glideCounter = 0;
}

void BiquadGlide::finish() noexcept
{
    currentCoefficients = targetCoefficients;
    gliding = false;
    positionValid = targetValid;

    for (auto& term : poly)
        std::fill (std::begin (term), std::end (term), 0.0);
    for (int i = 0; i < 5; ++i)
        poly[0][i] = targetCoefficients[(size_t) i];
}

void BiquadGlide::advance (int numSteps) noexcept
{
    for (int i = 0; i < numSteps && gliding; ++i)
        step();
}

BiquadGlide::PolesZeros BiquadGlide::currentPolesZeros() const noexcept
{
    if (! gliding || ! inPolesZeros)
    {
        if (targetValid && currentCoefficients == targetCoefficients)
            return targetPolesZeros;

        return startPolesZeros;  // held position after a non-finite target
    }

    PolesZeros position;
    const double t = (double) std::min (glideCounter, glideLength);

    for (size_t i = 0; i < 5; ++i)
        position[i] = startPolesZeros[i] + t * polesZerosStep[i];

    return position;
}
