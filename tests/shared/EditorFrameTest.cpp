// qor::EditorFrame: each
// editor installs its LumoLookAndFeel on itself, and those that make it the default reset
// the default only while it is still their own, so closing one of two open editors never
// leaves the other in the framework's plain look.
#include "GuiTestHelpers.h"

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"

#include <gtest/gtest.h>

using namespace qor_gui_test;

namespace
{
    /** An editor as the editor Parts build it: look-and-feel first, then the frame, then
        the components; install after the components are made. */
    struct TestEditor : juce::Component
    {
        explicit TestEditor (qor::EditorFrame::DefaultLook look = qor::EditorFrame::DefaultLook::alsoMakeDefault)
            : frame (*this, lookAndFeel, "SpotEnc", "1.2.0", look)
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            slider.setRange (0.0, 100.0);
            slider.setValue (50.0);
            addAndMakeVisible (slider);
            addAndMakeVisible (badge);
            frame.install();
            setSize (400, 300);
        }

        void paint (juce::Graphics& g) override { frame.paintFrame (g); }

        void resized() override
        {
            auto area = frame.getContentArea();
            slider.setBounds (area.removeFromTop (40).withWidth (240));
            badge.setBounds (frame.getOrderDisplayBounds());
        }

        /** True when the slider draws its value track in customBlue (LumoLookAndFeel),
            not in the framework's own colours. */
        bool drawsInTheSuitesLook()
        {
            const auto image = createComponentSnapshot (getLocalBounds(), true, 1.0f);
            return image.getPixelAt (60, 19) == customBlue
                && dynamic_cast<LumoLookAndFeel*> (&slider.getLookAndFeel()) == &lookAndFeel;
        }

        LumoLookAndFeel lookAndFeel;
        qor::EditorFrame frame;
        juce::Slider slider;
        OrderDisplay badge;
    };

    bool defaultIsFrameworks()
    {
        return dynamic_cast<LumoLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr;
    }

    struct EditorFrameTest : ::testing::Test
    {
        void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
        void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    };
}

TEST_F (EditorFrameTest, InstallsOnTheEditorAndAsDefault)
{
    TestEditor a;
    EXPECT_EQ (&a.getLookAndFeel(), &a.lookAndFeel);
    EXPECT_EQ (&a.slider.getLookAndFeel(), &a.lookAndFeel);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &a.lookAndFeel);
    EXPECT_TRUE (a.drawsInTheSuitesLook());
}

TEST_F (EditorFrameTest, ClosingTheNewerEditorLeavesTheOlderInTheSuitesLook)
{
    auto a = std::make_unique<TestEditor>();
    auto b = std::make_unique<TestEditor>();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b->lookAndFeel);

    b.reset();   // close B: the default was B's, so it is reset

    EXPECT_TRUE (defaultIsFrameworks());
    EXPECT_TRUE (a->drawsInTheSuitesLook());
    EXPECT_EQ (&a->slider.getLookAndFeel(), &a->lookAndFeel);

    a.reset();
    EXPECT_TRUE (defaultIsFrameworks());
}

TEST_F (EditorFrameTest, ClosingTheOlderEditorLeavesTheNewersDefaultInPlace)
{
    auto a = std::make_unique<TestEditor>();
    auto b = std::make_unique<TestEditor>();

    a.reset();   // close A: the default is B's, not A's, so it stays

    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b->lookAndFeel);
    EXPECT_TRUE (b->drawsInTheSuitesLook());

    b.reset();
    EXPECT_TRUE (defaultIsFrameworks());
}

TEST_F (EditorFrameTest, WithoutTheEditorsOwnInstallationTheOlderEditorWouldFallBack)
{
    // The failure this avoids: two components that rely on the default alone.
    LumoLookAndFeel lookA, lookB;
    juce::Slider sliderA;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookA);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookB);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);   // B closes
    EXPECT_EQ (dynamic_cast<LumoLookAndFeel*> (&sliderA.getLookAndFeel()), nullptr);
}

TEST_F (EditorFrameTest, ComponentOnlyLeavesTheDefaultAlone)
{
    LumoLookAndFeel other;
    juce::LookAndFeel::setDefaultLookAndFeel (&other);
    {
        TestEditor a (qor::EditorFrame::DefaultLook::componentOnly);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &other);
        EXPECT_TRUE (a.drawsInTheSuitesLook());
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &other);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (EditorFrameTest, UninstallIsIdempotentAndTakesBackFurtherComponents)
{
    juce::Slider outside;   // a component that is not a child of the editor
    {
        TestEditor a;
        a.frame.alsoInstallOn (outside);
        EXPECT_EQ (&outside.getLookAndFeel(), &a.lookAndFeel);

        a.frame.uninstall();
        EXPECT_NE (&outside.getLookAndFeel(), &a.lookAndFeel);
        EXPECT_NE (&a.slider.getLookAndFeel(), &a.lookAndFeel);
        EXPECT_TRUE (defaultIsFrameworks());
        a.frame.uninstall();   // and again from the destructor
    }
    EXPECT_TRUE (defaultIsFrameworks());
}

TEST_F (EditorFrameTest, LayoutHelpersFollowTheLogoArea)
{
    TestEditor a;
    EXPECT_EQ (a.frame.getContentArea(), juce::Rectangle<int> (0, 0, 400, 260));
    EXPECT_EQ (a.frame.getOrderDisplayBounds(), juce::Rectangle<int> (10, 265, 30, 30));
    EXPECT_EQ (a.frame.getProductName(), "SpotEnc");
    EXPECT_EQ (a.frame.getVersionText(), "1.2.0");

    a.setSize (500, 420);
    EXPECT_EQ (a.frame.getOrderDisplayBounds(), juce::Rectangle<int> (10, 385, 30, 30));

    const auto image = a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f);
    writeSnapshot (image, "editor_frame");
    EXPECT_TRUE (pixelIs (image, 300, 200, editorBackground));
}
