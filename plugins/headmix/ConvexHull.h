#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

/** The convex hull of points in three dimensions, as triangles.

    Returns three indices into `points` per hull triangle (a hull face with more than
    three vertices comes out split into triangles), or nothing when no hull exists
    (fewer than four points, or every point on one plane). Built on Qhull; safe to call
    from any thread, not real-time.
*/
namespace ConvexHull
{
    std::optional<std::vector<std::size_t>> triangulate (const std::vector<std::array<double, 3>>& points);
}
