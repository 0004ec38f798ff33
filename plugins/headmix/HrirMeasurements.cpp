#include "HrirMeasurements.h"

#include <mysofa.h>

std::optional<HrirMeasurements> SofaFileSource::read (double sampleRate, int& error)
{
    error = 0;
    int filterLength = 0;
    auto* sofa = mysofa_open_no_norm (path.c_str(), (float) sampleRate, &filterLength, &error);

    if (sofa == nullptr)
    {
        if (error == 0)
            error = -1;
        return std::nullopt;
    }

    std::optional<HrirMeasurements> result;
    const auto* hrtf = sofa->hrtf;

    // The open checks the convention and converts the positions to Cartesian; the
    // sizes are checked here once more before the arrays are read.
    const auto m = hrtf != nullptr ? hrtf->M : 0u;
    const auto r = hrtf != nullptr ? hrtf->R : 0u;
    const auto n = hrtf != nullptr ? hrtf->N : 0u;

    if (m > 0 && r >= 2 && n > 0 && (int) n == filterLength
        && hrtf->SourcePosition.values != nullptr && hrtf->SourcePosition.elements >= m * 3
        && hrtf->DataIR.values != nullptr && hrtf->DataIR.elements >= m * r * n)
    {
        HrirMeasurements set;
        set.filterLength = (int) n;
        set.positions.resize (m);
        set.responses.resize ((size_t) m * 2 * n);

        for (unsigned i = 0; i < m; ++i)
        {
            for (unsigned c = 0; c < 3; ++c)
                set.positions[i][c] = hrtf->SourcePosition.values[i * 3 + c];

            for (unsigned ear = 0; ear < 2; ++ear)
                for (unsigned k = 0; k < n; ++k)
                    set.responses[((size_t) i * 2 + ear) * n + k] = hrtf->DataIR.values[((size_t) i * r + ear) * n + k];
        }

        result = std::move (set);
    }
    else
    {
        error = -1;
    }

    mysofa_close (sofa);
    return result;
}
