#include "ConvexHull.h"

extern "C"
{
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <cstdio>
#include <limits>

namespace
{
    /** Where Qhull writes its messages: nowhere (a failure is reported by the result). */
    struct NullStream
    {
        std::FILE* file = std::fopen ("/dev/null", "w");
        ~NullStream() { if (file != nullptr) std::fclose (file); }
    };
}

std::optional<ConvexHull::Hull> ConvexHull::triangulate (const std::vector<std::array<double, 3>>& points)
{
    if (points.size() < 4)
        return std::nullopt;

    std::vector<coordT> coordinates;
    coordinates.reserve (points.size() * 3);
    for (const auto& p : points)
        coordinates.insert (coordinates.end(), p.begin(), p.end());

    NullStream messages;
    qhT context;
    qhT* qh = &context;
    qh_zero (qh, messages.file);

    // "Qt": triangulated output, so faces with more than three vertices (such as a flat
    // cap of measurement positions) come out as triangles.
    char options[] = "qhull Qt";
    const int exitCode = qh_new_qhull (qh, 3, (int) points.size(), coordinates.data(), False,
                                       options, nullptr, messages.file);

    std::optional<Hull> result;

    if (exitCode == 0)
    {
        std::vector<std::size_t> triangles;
        double originDepth = std::numeric_limits<double>::max();
        facetT* facet;

        FORALLfacets
        {
            // Qhull's planes: unit normal pointing out, offset = signed distance of the
            // origin (negative inside).
            originDepth = std::min (originDepth, -facet->offset);

            if (facet->vertices == nullptr || qh_setsize (qh, facet->vertices) != 3 || facet->degenerate)
                continue;

            std::array<std::size_t, 3> corners {};
            int n = 0;
            bool valid = true;
            vertexT* vertex;
            vertexT** vertexp;

            FOREACHvertex_ (facet->vertices)
            {
                const int id = qh_pointid (qh, vertex->point);
                if (id < 0 || id >= (int) points.size())
                    valid = false;
                else
                    corners[(size_t) n] = (std::size_t) id;
                ++n;
            }

            if (valid)
                triangles.insert (triangles.end(), corners.begin(), corners.end());
        }

        if (! triangles.empty())
            result = Hull { std::move (triangles), originDepth };
    }

    qh_freeqhull (qh, ! qh_ALL);
    int currentLong = 0, totalLong = 0;
    qh_memfreeshort (qh, &currentLong, &totalLong);
    return result;
}
