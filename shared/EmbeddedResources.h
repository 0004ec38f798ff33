#pragma once

#include <juce_graphics/juce_graphics.h>

/** Access to the data embedded in every deliverable (resources/, target qor_resources,
    namespace QorBinaryData). Kept in one place so that the files can be replaced
    without touching the classes that use them.

    - regular / bold display typeface: DejaVu Sans 2.37 (resources/fonts/, Bitstream Vera
      licence, see resources/fonts/LICENSE-DejaVu.txt);
    - order badge: resources/images/order_badge.png, 40 x 40 RGBA, drawn by
      resources/images/make_badge.py.

    Message thread only (typeface creation and the image cache are not meant for the
    audio thread).
*/
namespace qor::resources
{
    /** A new typeface object made from the embedded regular face (weight 400). */
    juce::Typeface::Ptr createRegularTypeface();

    /** A new typeface object made from the embedded bold face (weight 700). */
    juce::Typeface::Ptr createBoldTypeface();

    /** The decoded badge picture as the framework's image cache holds it (shared;
        callers that change pixels must take their own copy first). */
    juce::Image getOrderBadgeImage();

    /** The embedded bytes, for tests. */
    juce::MemoryBlock orderBadgePng();
}
