#include "EditorFrame.h"

namespace qor
{

EditorFrame::EditorFrame (juce::Component& editorToUse, LumoLookAndFeel& lookAndFeelToUse,
                          juce::String product, juce::String version, DefaultLook defaultLookToUse)
    : editor (editorToUse),
      lookAndFeel (lookAndFeelToUse),
      productName (std::move (product)),
      versionText (std::move (version)),
      defaultLook (defaultLookToUse)
{
}

EditorFrame::~EditorFrame()
{
    uninstall();
}

void EditorFrame::install()
{
    // On the editor itself in every case: the default look-and-feel is one per process
    // (per plug-in binary) and another editor may take it or reset it while this one is
    // open; what is set on the editor stays this editor's.
    editor.setLookAndFeel (&lookAndFeel);

    if (defaultLook == DefaultLook::alsoMakeDefault)
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    installed = true;
}

void EditorFrame::alsoInstallOn (juce::Component& component)
{
    component.setLookAndFeel (&lookAndFeel);
    extraComponents.add (&component);
}

void EditorFrame::uninstall()
{
    for (auto& c : extraComponents)
        if (c != nullptr)
            c->setLookAndFeel (nullptr);

    extraComponents.clear();

    if (! installed)
        return;

    installed = false;
    editor.setLookAndFeel (nullptr);

    // Reset the default only while it is still ours: a newer editor may have made its
    // own instance the default since, and that one must stay.
    if (defaultLook == DefaultLook::alsoMakeDefault
        && &juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void EditorFrame::paintFrame (juce::Graphics& g) const
{
    g.fillAll (getBackgroundColour());
    lookAndFeel.drawLogoArea (g, editor.getLocalBounds(), productName, false, versionText);
}

juce::Rectangle<int> EditorFrame::getContentArea() const
{
    auto area = editor.getLocalBounds();
    area.removeFromBottom (lookAndFeel.logoAreaHeight);
    return area;
}

juce::Rectangle<int> EditorFrame::getOrderDisplayBounds() const
{
    return { 10, editor.getHeight() - lookAndFeel.logoAreaHeight + 5, 30, 30 };
}

} // namespace qor
