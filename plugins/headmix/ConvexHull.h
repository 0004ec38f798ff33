#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

/** The convex hull of points in three dimensions, as triangles.

    triangulate() returns three indices into `points` per hull triangle (a hull face with
    more than three vertices comes out split into triangles, in a way that follows the
    order of the points) and how deep the origin lies
    inside the hull, or nothing when no hull exists (fewer than four points, or every
    point on one plane). Built on Qhull; safe to call from any thread, not real-time.
*/
namespace ConvexHull
{
    struct Hull
    {
        std::vector<std::size_t> triangles;

        /** Distance from the origin to the nearest face's plane: positive when the origin
            lies inside the hull, negative outside. */
        double originDepth = 0.0;
    };

    std::optional<Hull> triangulate (const std::vector<std::array<double, 3>>& points);
}
