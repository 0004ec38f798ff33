#include "EmbeddedResources.h"

#include <BinaryData.h>

namespace qor::resources
{
    juce::Typeface::Ptr createRegularTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (QorBinaryData::DejaVuSans_ttf,
                                                         (size_t) QorBinaryData::DejaVuSans_ttfSize);
    }

    juce::Typeface::Ptr createBoldTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (QorBinaryData::DejaVuSansBold_ttf,
                                                         (size_t) QorBinaryData::DejaVuSansBold_ttfSize);
    }

    juce::Image getOrderBadgeImage()
    {
        // Decoded for each caller rather than through juce::ImageCache: the cache runs a
        // timer of its own, which would outlive an editor and trip the framework's timer
        // checks when a host unloads the plug-in.
        return juce::ImageFileFormat::loadFrom (QorBinaryData::order_badge_png,
                                                (size_t) QorBinaryData::order_badge_pngSize);
    }

    juce::MemoryBlock orderBadgePng()
    {
        return { QorBinaryData::order_badge_png, (size_t) QorBinaryData::order_badge_pngSize };
    }
}
