#pragma once

#include <vector>

/** Real spherical harmonics in ACN channel order for one direction.

    Angles are in degrees: azimuth 0 = front, positive to the left (counter-clockwise
    seen from above); elevation positive upwards. The functions carry no Condon-Shortley
    phase. Results go into a caller-owned vector that is resized to the exact length, so
    a caller that keeps its vector allocates only when the order grows.
*/
class AmbisonicsBase
{
public:
    /** (order+1)^2 gains with SN3D normalisation. */
    static void ambiChannelsSN3D (float azimuth, float elevation, int order, std::vector<float>& out);

    /** (order+1)^2 gains with N3D normalisation (SN3D times sqrt (2n + 1)). */
    static void ambiChannelsN3D (float azimuth, float elevation, int order, std::vector<float>& out);

    /** order+1 in-phase weights w0..wN. */
    static void getInPhaseWeights3D (int order, std::vector<float>& out);
};
