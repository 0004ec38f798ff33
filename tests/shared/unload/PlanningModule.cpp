// A plug-in in miniature: a module that a host loads, that plans transforms through
// RealFFT, and that the host unloads again (RealFFTTest's unloading test).
#include "RealFFT.h"

#include <cmath>

extern "C" __attribute__ ((visibility ("default"))) int planThroughRealFFT()
{
    RealFFT fft (256, RealFFT::Planning::estimated);
    fft.timeInput()[0] = 1.0f;
    fft.forward();
    return std::abs (fft.spectrumOutput()[7] - std::complex<float> (1.0f)) < 1.0e-6f ? 0 : 1;  // an impulse at 0: all ones
}
