// ToneShape's editor: layout, the graph's scales, drag-handle gestures through to the
// parameters, band-page texts, the response curve against the analytic magnitude of the
// band formulas, the analysers' hand-over while audio runs, and painted snapshots.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "MessagePump.h"
#include "../spotenc/MouseGestures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>

using namespace spotenc_test;

namespace
{
    // Bands are counted from 0 in the parameter names and from 1 on the tabs: bandId (4, "_freq")
    // is "EQ4_freq", the frequency on the tab named 5.
    juce::String bandId (int band, const char* suffix) { return "EQ" + juce::String (band) + suffix; }

    // Takes the value in the parameter's own unit, such as Hz or dB, and converts it to the 0 to 1
    // range that setValueNotifyingHost expects. A failed ASSERT leaves only this helper, so the
    // calling test goes on.
    void set (ToneShapeAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The raw value is already in the parameter's own unit, so it compares directly with what was
    // passed to set, apart from rounding in the range conversion.
    float get (ToneShapeAudioProcessor& p, const juce::String& id)
    {
        return p.getParameters().getRawParameterValue (id)->load();
    }

    // createEditor hands over ownership, which the unique_ptr takes. The processor must outlive
    // the returned editor, so tests declare it first. A null editor is reported with EXPECT, since
    // ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<ToneShapeAudioProcessorEditor> openEditor (ToneShapeAudioProcessor& p)
    {
        auto* editor = dynamic_cast<ToneShapeAudioProcessorEditor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<ToneShapeAudioProcessorEditor> (editor);
    }

    // The rate is stored in the base class before prepareToPlay runs, the order a host uses, so
    // that getSampleRate already answers correctly inside it.
    void prepare (ToneShapeAudioProcessor& p, double rate, int blockSize)
    {
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);
    }

    // Runs one block in place, with an empty MIDI buffer; the caller's samples are overwritten by
    // the output.
    void process (ToneShapeAudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    /** Analytic |H| of one band, from the textbook formulas in double precision (cookbook
        shelves and peak, bilinear pass / band-pass / notch with pre-warping). */
    double analyticMagnitude (int type, double f0, double q, double gainDb, double hz, double fs)
    {
        using C = std::complex<double>;
        // z1 is a delay of one sample at the frequency asked for, and z2 a delay of two. Putting
        // them into the transfer function gives the response at that frequency without running a
        // signal.
        const C z1 = std::polar (1.0, -2.0 * M_PI * hz / fs), z2 = z1 * z1;
        double b0, b1, b2, a0, a1, a2;

        if (type == 0 || type == 2 || type == 4)
        {
            // A is the square root of the linear gain, hence the 40: for 6 dB it is 1.41, and its
            // square is 1.995. In the peak, b carries alpha * A and a carries alpha / A, so their
            // ratio at the centre is A squared, the full gain.
            const double A = std::pow (10.0, gainDb / 40.0), w = 2.0 * M_PI * f0 / fs;
            const double c = std::cos (w), s = std::sin (w);

            if (type == 2)
            {
                const double alpha = s / (2.0 * q);
                b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A;
                a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A;
            }
            else
            {
                // Both shelves share one set of formulas: turning the sign of the cosine terms
                // mirrors the low shelf into the high shelf.
                const double beta = s * std::sqrt (A) / q, sign = type == 0 ? 1.0 : -1.0;
                b0 = A * (A + 1 - sign * (A - 1) * c + beta);
                b1 = sign * 2 * A * ((A - 1) - sign * (A + 1) * c);
                b2 = A * (A + 1 - sign * (A - 1) * c - beta);
                a0 = A + 1 + sign * (A - 1) * c + beta;
                a1 = -sign * 2 * ((A - 1) + sign * (A + 1) * c);
                a2 = A + 1 + sign * (A - 1) * c - beta;
            }
        }
        else
        {
            // Analogue prototypes through the bilinear transform with s = K (1 - z^-1) / (1 + z^-1).
            const double K = 1.0 / std::tan (M_PI * f0 / fs);  // normalised to the band's own frequency
            // The factor K makes s equal to the imaginary unit at the band's own frequency. There
            // d shrinks to s / q, so the high and low pass have magnitude q, the band pass 1 and
            // the notch 0, which is a quick check after changing a formula.
            const C s = K * (1.0 - z1) / (1.0 + z1);
            const C d = s * s + s / q + 1.0;
            C h;
            switch (type)
            {
                case 1:  h = s * s / d; break;        // high pass
                case 3:  h = 1.0 / d; break;          // low pass
                case 5:  h = (s / q) / d; break;      // band pass
                default: h = (s * s + 1.0) / d; break; // notch
            }
            return std::abs (h);
        }

        return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    }

    // A band as the tests write it down, used both to set the parameters and to compute the
    // expected response. The index counts from 0, and the type is the number stored in the type
    // parameter, from 0 for the low shelf to 6 for the notch.
    struct Band
    {
        int index, type;
        float frequency, q, gainDb;
        bool bypassed;
    };

    // Writes all five parameters, so nothing from an earlier setup of the same band is left over.
    void setBand (ToneShapeAudioProcessor& p, const Band& b)
    {
        set (p, bandId (b.index, "_type"), (float) b.type);
        set (p, bandId (b.index, "_freq"), b.frequency);
        set (p, bandId (b.index, "_Q"), b.q);
        set (p, bandId (b.index, "_dBgain"), b.gainDb);
        set (p, bandId (b.index, "_bypass"), b.bypassed ? 1.0f : 0.0f);
    }

    // The processor is declared before the editor because the editor is built from it; members are
    // destroyed in reverse order, so the editor also goes first. Swapping the two would open an
    // editor on a processor that does not exist yet.
    struct ToneShapeEditorFixture : public ::testing::Test
    {
        ToneShapeEditorFixture() : editor (openEditor (processor)) {}

        DragHandle& handle (int band) { return editor->getGraph().getHandle (band); }

        ToneShapeAudioProcessor processor;
        std::unique_ptr<ToneShapeAudioProcessorEditor> editor;
    };
}

//==============================================================================
TEST_F (ToneShapeEditorFixture, OpensAtItsFixedSizeWithTheFirstTabSelected)
{
    // The fixture's constructor can only record a missing editor; stopping here keeps the lines
    // below from following a null pointer.
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 450);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_FALSE (editor->isResizable());
    // Intervals are in milliseconds, so 33 means about 30 updates a second. The other tests do not
    // wait for this timer but call timerCallback themselves.
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_EQ (editor->getGraph().getTimerInterval(), 33);
    // Opening an editor switches the analysers on; the closing test further down checks the other
    // half of this.
    EXPECT_TRUE (processor.analysersEnabled.load());

    auto& tabs = editor->getTabs();
    EXPECT_EQ (tabs.getOrientation(), juce::TabbedButtonBar::TabsAtBottom);
    ASSERT_EQ (tabs.getNumTabs(), 8);
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (tabs.getTabNames()[i], juce::String (i + 1));
        EXPECT_EQ (tabs.getTabContentComponent (i), &editor->getPage (i));
        EXPECT_EQ (tabs.getTabBackgroundColour (i).getAlpha(), 0);
    }

    // A component without a look of its own takes its parent's, so the gain slider shows that the
    // editor's look reaches its children.
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->getLumoLookAndFeel());
    EXPECT_EQ (&editor->getGainSlider().getLookAndFeel(), &editor->getLumoLookAndFeel());
    EXPECT_EQ (editor->getGainLabel().getText(), "Gain");
}

TEST_F (ToneShapeEditorFixture, ComponentsTakeTheirBoundsAt450By500)
{
    editor->getPage (0).layOutControls();  // what the page's paint does

    struct BoundsCase
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };

    // Bounds are relative to the direct parent, so the page's start at its tab component and its
    // controls' at the page. The page's rows join without gaps at y = 1, 42, 83 and 124, and a
    // label of width 90 at x = 11 puts the slider at 101.
    auto& page = editor->getPage (0);
    const BoundsCase cases[] = {
        { "graphArea", editor->getGraphArea(), { 10, 10, 430, 220 } },
        { "graph", editor->getGraph().getBounds(), { 10, 10, 430, 220 } },
        { "tabPanel", editor->getTabPanel(), { 10, 230, 430, 200 } },
        { "tabs", editor->getTabs().getBounds(), { 10, 235, 430, 195 } },
        { "gainLabel", editor->getGainLabel().getBounds(), { 10, 435, 50, 25 } },
        { "gainSlider", editor->getGainSlider().getBounds(), { 60, 435, 380, 25 } },
        { "orderDisplay", editor->getOrderDisplay().getBounds(), { 10, 465, 30, 30 } },
        { "page", page.getBounds(), { 1, 1, 428, 164 } },
        { "page gainLabel", page.gainLabel.getBounds(), { 11, 1, 90, 41 } },
        { "page gainSlider", page.gainSlider.getBounds(), { 101, 1, 318, 41 } },
        { "page freqLabel", page.freqLabel.getBounds(), { 11, 42, 90, 41 } },
        { "page freqSlider", page.freqSlider.getBounds(), { 101, 42, 318, 41 } },
        { "page qLabel", page.qLabel.getBounds(), { 11, 83, 90, 41 } },
        { "page qSlider", page.qSlider.getBounds(), { 101, 83, 318, 41 } },
        { "page bypassButton", page.bypassButton.getBounds(), { 11, 124, 288, 31 } },
        { "page typeBox", page.typeBox.getBounds(), { 299, 124, 120, 31 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString() << " (expected " << c.expected.toString() << ")";
}

TEST_F (ToneShapeEditorFixture, GraphScalesPutGridLinesAndLabelsWhereTheLogAndDbMappingsSay)
{
    auto& graph = editor->getGraph();

    // x = ln (f / 20) / ln 1000 * 430.
    const float gridX[] = { 27.3f, 70.4f, 114.1f, 157.2f, 200.4f, 243.5f, 286.7f, 329.8f, 373.0f, 416.1f };
    // The count has to match before the loop indexes the grid lines by the expected table.
    ASSERT_EQ (graph.freqGridLines.size(), std::size (gridX));

    // The table has one decimal, hence the tolerance of 0.05. For 1 kHz the formula gives 3.912 /
    // 6.908 * 430 = 243.5.
    for (size_t i = 0; i < std::size (gridX); ++i)
        EXPECT_NEAR (graph.frequencyToX (graph.freqGridLines[i]), gridX[i], 0.05f) << graph.freqGridLines[i];

    // The graph's 220 px span 48 dB with 0 dB in the middle, so 6 dB is 27.5 px: 110 - 27.5 =
    // 82.5.
    const std::pair<float, float> gainY[] = { { -18, 192.5f }, { -12, 165 }, { -6, 137.5f }, { -3, 123.75f }, { 0, 110 },
                                              { 3, 96.25f }, { 6, 82.5f }, { 12, 55 }, { 18, 27.5f }, { 24, 0 }, { -24, 220 } };
    for (const auto& [dB, y] : gainY)
        EXPECT_FLOAT_EQ (graph.gainToY (dB), y) << dB;

    // The spectra use a scale of their own, 2.75 px per dB down from 0 dB at the top. The bottom
    // edge is reached at -80 dB, so a level of -100 dB lands at 275, outside the graph.
    const std::pair<float, float> analyserY[] = { { -70, 192.5f }, { -50, 137.5f }, { -30, 82.5f }, { -10, 27.5f },
                                                  { -100, 275 }, { 0, 0 } };
    for (const auto& [dB, y] : analyserY)
        EXPECT_FLOAT_EQ (graph.analyserLevelToY (dB), y) << dB;
}

//==============================================================================
TEST_F (ToneShapeEditorFixture, HandlesSitOnTheirBandsFrequencyAndGain)
{
    struct PositionCase
    {
        float frequency, gainDb;
        juce::Rectangle<int> bounds;
    };

    // Centre at x = ln (f / 20) / ln 1000 * 430, y = 110 - gain * 110 / 24, kept in the graph.
    const PositionCase cases[] = {
        { 1000.0f, 0.0f, { 238, 105, 10, 10 } },
        { 20.0f, 24.0f, { -5, -5, 10, 10 } },
        { 20000.0f, -24.0f, { 425, 215, 10, 10 } },
        { 200.0f, 12.0f, { 138, 50, 10, 10 } },  // 143.33 - 5, 55 - 5
    };

    // Positions are whole pixels: 1 kHz lies at 243.51, which becomes 243, and half the handle's
    // width is taken off to give 238. At the ends of the ranges the centre sits on the edge and
    // half the handle hangs outside the graph, hence -5.
    for (const auto& c : cases)
    {
        set (processor, bandId (3, "_freq"), c.frequency);
        set (processor, bandId (3, "_dBgain"), c.gainDb);
        // Changing a parameter does not by itself promise a new position before the next paint, so
        // the test asks for it.
        handle (3).updatePosition();
        EXPECT_EQ (handle (3).getBounds(), c.bounds) << c.frequency << " Hz " << c.gainDb << " dB";
    }

    // The default band 5 (index 4) is at 1 kHz, 0 dB; a painted editor places it there.
    editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (handle (4).getBounds(), juce::Rectangle<int> (238, 105, 10, 10));
}

TEST_F (ToneShapeEditorFixture, DraggingAHandleSetsFrequencyAndGainThroughTheGraphScales)
{
    // The inverse of the x mapping, for a centre given in graph pixels: 200 gives 20 * 1000^(200 /
    // 430), about 497 Hz.
    const auto expectedFrequency = [] (float centreX) { return 20.0 * std::pow (1000.0, centreX / 430.0); };

    struct DragCase
    {
        float dx, dy;
        double frequency, gainDb;
    };

    // Band 5 starts at 1 kHz, 0 dB, its handle at (238, 105): centre (243, 110).
    const DragCase cases[] = {
        { -43.0f, -55.0f, expectedFrequency (200.0f), 12.0 },
        { 20.0f, 22.0f, expectedFrequency (263.0f), -4.8 },
        { -1000.0f, -1000.0f, 20.0, 24.0 },    // kept with its centre on the graph's edges
        { 1000.0f, 1000.0f, 20000.0, -24.0 },
        { 0.0f, 0.0f, expectedFrequency (243.0f), 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + ", " + juce::String (c.dy));
        // Each case starts from the same values, so the result of one drag does not shift the
        // next.
        set (processor, bandId (4, "_freq"), 1000.0f);
        set (processor, bandId (4, "_dBgain"), 0.0f);
        handle (4).updatePosition();
        ASSERT_EQ (handle (4).getPosition(), juce::Point<int> (238, 105));

        // The press is at (5, 5), the middle of the 10 px handle, so the pointer and the handle's
        // centre move by the same amount.
        drag (handle (4), { 5.0f, 5.0f }, { 5.0f + c.dx, 5.0f + c.dy });
        // The tolerance grows with the frequency, as single-precision values do, plus a small
        // fixed part for the low end.
        EXPECT_NEAR (get (processor, bandId (4, "_freq")), c.frequency, c.frequency * 1.0e-5 + 0.002);
        EXPECT_NEAR (get (processor, bandId (4, "_dBgain")), c.gainDb, 0.006);
        // A plain drag must leave Q alone; only the drag with Ctrl changes it.
        EXPECT_EQ (get (processor, bandId (4, "_Q")), 1.0f);
    }

    // Only band 5 moved (the others within their parameter's step: the framework's
    // slider attachments may round a value on its way through a skewed range).
    EXPECT_NEAR (get (processor, bandId (3, "_freq")), 500.0f, 0.001f);
    EXPECT_EQ (get (processor, bandId (3, "_dBgain")), 0.0f);
}

TEST_F (ToneShapeEditorFixture, CtrlDragSetsQWithinItsRangeAndLeavesTheHandle)
{
    struct QCase
    {
        float startQ, dy, expectedQ;
    };

    // 22 px up on a 220 px graph is +2.4; Q stays within 0.1 and 24.
    const QCase cases[] = {
        { 1.0f, -22.0f, 3.4f },
        { 5.0f, 44.0f, 0.2f },
        { 23.0f, -100.0f, 24.0f },
        { 2.0f, 300.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.startQ);
        set (processor, bandId (2, "_Q"), c.startQ);
        handle (2).updatePosition();
        // The bounds are kept from before the gesture, since they must be the same after it.
        const auto before = handle (2).getBounds();

        // The pointer also moves 2 px sideways, which a Ctrl drag has to ignore: the frequency is
        // checked to stay at 250 Hz.
        drag (handle (2), { 5.0f, 5.0f }, { 7.0f, 5.0f + c.dy }, ctrlLeft);
        EXPECT_NEAR (get (processor, bandId (2, "_Q")), c.expectedQ, 1.0e-4);
        EXPECT_EQ (handle (2).getBounds(), before);
        EXPECT_NEAR (get (processor, bandId (2, "_freq")), 250.0f, 0.001f);
        EXPECT_EQ (get (processor, bandId (2, "_dBgain")), 0.0f);
    }
}

TEST_F (ToneShapeEditorFixture, DoubleClickResetsOnlyTheGainAndAClickSelectsTheBandsTab)
{
    // The values are moved away from their defaults first, so that a double click which reset too
    // much would show. Band index 5 gets a gain as well, to catch a reset that reaches a
    // neighbour.
    set (processor, bandId (6, "_dBgain"), -9.5f);
    set (processor, bandId (6, "_freq"), 3000.0f);
    set (processor, bandId (6, "_Q"), 4.0f);
    set (processor, bandId (6, "_type"), 4.0f);
    set (processor, bandId (5, "_dBgain"), 7.0f);

    doubleClick (handle (6), { 5.0f, 5.0f });
    EXPECT_EQ (get (processor, bandId (6, "_dBgain")), 0.0f);
    EXPECT_NEAR (get (processor, bandId (6, "_freq")), 3000.0f, 0.001f);
    EXPECT_NEAR (get (processor, bandId (6, "_Q")), 4.0f, 1.0e-5f);
    EXPECT_EQ (get (processor, bandId (6, "_type")), 4.0f);
    EXPECT_EQ (get (processor, bandId (5, "_dBgain")), 7.0f);

    // Clicks select tabs, and the selected band's handle paints white.
    for (const int band : { 6, 2, 7, 0 })
    {
        // The tabs are visited out of order and end at 0, so a click that merely stepped to the
        // next tab would fail.
        press (handle (band), { 5.0f, 5.0f });
        EXPECT_EQ (editor->getTabs().getCurrentTabIndex(), band);

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        for (int other = 0; other < 8; ++other)
        {
            // A handle's bounds are relative to the graph, and the graph's to the editor, so the
            // two positions are added to find the pixel in the snapshot.
            const auto centre = editor->getGraph().getPosition() + handle (other).getBounds().getCentre();
            // All eight handles are looked at after each click, which also catches an earlier
            // selection that stays white.
            EXPECT_EQ (image.getPixelAt (centre.x, centre.y).getARGB(), other == band ? 0xffffffffu : customBlue.getARGB())
                << "band " << other << " with tab " << band;
        }
    }
}

TEST_F (ToneShapeEditorFixture, HandlesFollowARestoredStateAndWriteToIt)
{
    // A second processor makes the saved state, so the one under test still has its defaults and
    // can only get these values by restoring them.
    ToneShapeAudioProcessor other;
    set (other, bandId (1, "_freq"), 2000.0f);
    set (other, bandId (1, "_dBgain"), 12.0f);
    juce::MemoryBlock saved;
    other.getStateInformation (saved);

    // The accepted state has to come first. The pass with junk data then expects the restored 2
    // kHz and 12 dB to be still in place.
    for (const bool accepted : { true, false })
    {
        SCOPED_TRACE (accepted);

        if (accepted)
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        else
            processor.setStateInformation ("junk", 4);  // rejected, the values are bound again all the same

        // The next paint rebinds the handle and places it on the restored values.
        handle (1).updatePosition();
        // This compares the sources behind the values, not the numbers. A handle left on the tree
        // from before the restore could show equal numbers and still write its gestures to the
        // wrong place.
        EXPECT_TRUE (handle (1).freqValue.refersToSameSourceAs (processor.freqValues[1]));
        EXPECT_TRUE (handle (1).gainValue.refersToSameSourceAs (processor.gainValues[1]));
        EXPECT_TRUE (handle (1).qValue.refersToSameSourceAs (processor.qValues[1]));
        // 2 kHz is ln 100 / ln 1000 = 2/3 of the width, 286.67, cut to 286; 12 dB is 55 px above
        // the middle.
        EXPECT_EQ (handle (1).getBounds(), juce::Rectangle<int> (286 - 5, 55 - 5, 10, 10));  // 2 kHz, +12 dB

        // A gesture reaches the parameters of the restored tree; the host follows it.
        doubleClick (handle (1), { 5.0f, 5.0f });
        EXPECT_EQ (get (processor, bandId (1, "_dBgain")), 0.0f);
        // Puts back the gain that the double click cleared, since the second pass expects the
        // handle at 12 dB again.
        set (processor, bandId (1, "_dBgain"), 12.0f);
    }
}

//==============================================================================
TEST_F (ToneShapeEditorFixture, BandPagesShowTheirValuesWithAtMostOneDecimal)
{
    auto& page = editor->getPage (3);

    struct TextCase
    {
        // The slider is held by reference, so the page has to stay alive while the table is in
        // use.
        juce::Slider& slider;
        double value;
        const char* text;
    };

    // Very small values lose their decimal altogether: 0.05 dB and a Q of 0.1 both read 0, while a
    // Q of 0.7071 reads 0.7. The value 12.25 lies exactly between two tenths and comes out as
    // 12.2.
    const TextCase cases[] = {
        { page.gainSlider, -3.26, "-3.3 dB" },
        { page.gainSlider, 0.05, "0 dB" },
        { page.gainSlider, 0.0, "0 dB" },
        { page.gainSlider, 12.25, "12.2 dB" },
        { page.freqSlider, 1000.0, "1000.0 Hz" },
        { page.qSlider, 0.7071, "0.7" },
        { page.qSlider, 0.1, "0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.slider.getTextFromValue (c.value), c.text) << c.value;

    // The page's controls are attached to band 4: parameter to control and back.
    set (processor, bandId (3, "_dBgain"), -3.26f);
    // The other direction of the attachment: a parameter set from outside moves the slider without
    // any gesture.
    EXPECT_NEAR (page.gainSlider.getValue(), -3.26, 1.0e-6);
    EXPECT_EQ (page.typeBox.getText(), "Peak/cut");

    // Item ids start at 1, because a combo box uses 0 for no selection, so id 7 is the type
    // numbered 6. The synchronous notification makes the parameter change before the next line
    // reads it.
    page.typeBox.setSelectedId (7, juce::sendNotificationSync);  // "Notch"
    EXPECT_EQ (get (processor, bandId (3, "_type")), 6.0f);

    page.bypassButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (get (processor, bandId (3, "_bypass")), 1.0f);

    page.qSlider.setValue (2.5, juce::sendNotificationSync);
    EXPECT_NEAR (get (processor, bandId (3, "_Q")), 2.5f, 1.0e-5);

    // The order of these names is the order of the type numbers, so moving one would change what a
    // stored type means on screen.
    EXPECT_EQ (EqTabPage::getTypeNames(), juce::StringArray ({ "Low shelf", "High pass", "Peak/cut", "Low pass",
                                                               "High shelf", "Band pass", "Notch" }));
    EXPECT_EQ (page.bypassButton.getButtonText(), "Bypass");
    EXPECT_EQ (page.gainSlider.getTextValueSuffix(), " dB");
    EXPECT_EQ (page.freqSlider.getTextValueSuffix(), " Hz");
    EXPECT_TRUE (page.gainSlider.getProperties().contains ("FromCentre"));
    EXPECT_EQ (&page.typeBox.getLookAndFeel(), &page.getLookAndFeel());
}

//==============================================================================
namespace
{
    /** The editor's response against the product of the analytic band magnitudes. */
    void expectResponseMatches (ToneShapeAudioProcessor& p, const std::vector<Band>& bands, double fs)
    {
        // Looks at every third frequency. The bands run one after another, so their linear
        // magnitudes multiply, and a bypassed band counts as 1. The list passed in must name every
        // band that is not flat, because a band left out is also taken as 1.
        for (size_t j = 0; j < p.responseFrequencies.size(); j += 3)
        {
            const double hz = p.responseFrequencies[j];
            double expected = 1.0;

            for (const auto& b : bands)
                if (! b.bypassed)
                    expected *= analyticMagnitude (b.type, b.frequency, b.q, b.gainDb, hz, fs);

            // Single-precision coefficients: a few parts in 10^4, more near a notch's zero.
            EXPECT_NEAR (p.responseMagnitudes[j], expected, 2.0e-3 * expected + 2.0e-4) << hz << " Hz";
        }
    }
}

TEST_F (ToneShapeEditorFixture, ResponseFollowsTheBandsWithAudioStoppedAsTheFormulasGiveIt)
{
    // Never prepared: the bands are designed for the fallback rate.
    const std::vector<Band> steps[] = {
        { { 0, 2, 1000.0f, 1.0f, 6.0f, false } },
        { { 0, 2, 1000.0f, 1.0f, 6.0f, false }, { 1, 1, 100.0f, 0.7071f, 0.0f, false },
          { 2, 0, 300.0f, 0.8f, -5.0f, false }, { 3, 4, 6000.0f, 1.5f, 4.0f, false } },
        { { 0, 2, 1000.0f, 1.0f, 6.0f, true }, { 1, 3, 8000.0f, 2.0f, 0.0f, false },
          { 4, 5, 700.0f, 3.0f, 0.0f, false }, { 5, 6, 2500.0f, 0.5f, 0.0f, false } },
    };

    // Collects the bands set so far, because each step builds on the last: in the third step,
    // bands 2 and 3 still work as the second step set them.
    std::vector<Band> all;

    for (const auto& step : steps)
    {
        for (const auto& b : step)
        {
            setBand (processor, b);
            // An older entry for the same band is removed first. Otherwise band 1 would count
            // twice in the third step, once as the high pass it was and once as the low pass it
            // has become.
            all.erase (std::remove_if (all.begin(), all.end(), [&] (const Band& x) { return x.index == b.index; }), all.end());
            all.push_back (b);
        }

        // The response is computed in the editor's timer callback, so it must run between changing
        // the parameters and reading the magnitudes.
        editor->timerCallback();
        expectResponseMatches (processor, all, 44100.0);
    }

    // Every band bypassed: a flat line at 0 dB, half-way down the graph.
    for (int k = 0; k < 8; ++k)
        set (processor, bandId (k, "_bypass"), 1.0f);

    editor->timerCallback();
    // Exact equality is meant: bypassed bands must be left out of the product or contribute
    // exactly 1, with no rounding.
    for (const double m : processor.responseMagnitudes)
        EXPECT_EQ (m, 1.0);

    const auto curve = editor->getGraph().getEqPath().getBounds();
    EXPECT_FLOAT_EQ (curve.getY(), 0.0f);       // the hidden segment from the origin
    // The lowest point of the curve is the 0 dB line at y = 110; any dip below 0 dB would push the
    // bottom further down.
    EXPECT_FLOAT_EQ (curve.getBottom(), 110.0f);
    EXPECT_NEAR (curve.getRight(), 430.0f, 0.01f);
}

TEST (ToneShapeEditor, ResponseIsMadeOfTheSetsTheAudioThreadFilters)
{
    ToneShapeAudioProcessor processor;
    // Prepared before the editor opens, so the rate in use is 48 kHz and not the fallback of the
    // test above.
    prepare (processor, 48000.0, 256);
    auto editor = openEditor (processor);

    const std::vector<Band> bands = { { 0, 2, 1000.0f, 1.0f, 6.0f, false }, { 2, 1, 100.0f, 0.7071068f, 0.0f, false },
                                      { 6, 6, 18000.0f, 4.0f, 0.0f, false } };
    for (const auto& b : bands)
        setBand (processor, b);

    juce::AudioBuffer<float> buffer (16, 256);
    buffer.clear();
    // The block runs after the parameters are set and before the filters are read, so that the
    // audio side has taken up the new bands. Silence is enough, as only the coefficients matter
    // here.
    process (processor, buffer);
    editor->timerCallback();

    // The set the editor evaluates is bit for bit the one the band filter was given.
    for (int k = 0; k < 8; ++k)
    {
        // After normalising, index 3 holds the a0 that was divided out. The filter stores only the
        // other five, which is why the expected list skips from set[2] to set[4].
        const auto set = BandDesign::normalise (BandDesign::design (processor.getBandSettings (k), processor.getDesignSampleRate()));
        const auto& filterSet = processor.getBandFilter (k).coefficients->coefficients;
        // The size is checked first because the loop below reads five values from the filter's
        // array.
        ASSERT_EQ (filterSet.size(), 5);
        const float expected[] = { set[0], set[1], set[2], set[4], set[5] };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (filterSet[i], expected[i]) << "band " << k << " value " << i;
    }

    // Equal sets alone would not show that the curve is right, so the response is also held
    // against the formulas, at the rate that was prepared.
    expectResponseMatches (processor, bands, 48000.0);
}

TEST (ToneShapeEditor, SpectrumPathsStayFiniteBeforeTheHostAnnouncesARate)
{
    ToneShapeAudioProcessor processor;
    juce::AudioProcessor& asHostSeesIt = processor;
    // The premise of this test: with a rate of 0 the bins would have no usable frequencies, so the
    // paths can stay finite only if another rate is used.
    ASSERT_EQ (asHostSeesIt.getSampleRate(), 0.0);

    auto editor = openEditor (processor);
    processor.inputSpectrum.fill (-20.0f);  // as if frames had arrived
    processor.outputSpectrum.fill (-40.0f);
    editor->timerCallback();

    for (const auto* path : { &editor->getGraph().getInputSpectrumPath(), &editor->getGraph().getOutputSpectrumPath() })
    {
        // The bounds take in all points of the path, so four checks cover the whole line.
        const auto bounds = path->getBounds();
        EXPECT_TRUE (std::isfinite (bounds.getX()) && std::isfinite (bounds.getRight())
                     && std::isfinite (bounds.getY()) && std::isfinite (bounds.getBottom()));
        // Bin 1 at the fallback 44100 Hz lies at ln (43.07 / 20) / ln 1000 * 430 = 47.6.
        juce::Path::Iterator it (*path);
        int point = 0;
        while (it.next())
            if (++point == 3)  // origin, bin 0, bin 1
            {
                EXPECT_NEAR (it.x1, std::log (44100.0 / 1024.0 / 20.0) / std::log (1000.0) * 430.0, 0.01);
                break;
            }
    }

    // An editor painted before any audio: no spectrum line in the graph (-100 dB is below it).
    ToneShapeAudioProcessor fresh;
    // A new processor is needed, since the spectra of the first one were filled by hand above.
    auto other = openEditor (fresh);
    other->timerCallback();
    for (const auto* path : { &other->getGraph().getInputSpectrumPath(), &other->getGraph().getOutputSpectrumPath() })
    {
        juce::Path::Iterator it (*path);
        // y grows downwards, so the highest point on screen is the smallest y. The search starts
        // at the largest float so that the first real point replaces it.
        float highest = std::numeric_limits<float>::max();
        for (int point = 0; it.next(); ++point)
            if (point > 0)  // after the hidden start at the origin
                highest = std::min (highest, it.y1);
        // -100 dB maps to 275, which is 55 px below the bottom edge. If even the highest point is
        // there, no part of the line after its start can show.
        EXPECT_FLOAT_EQ (highest, 1.25f * 220.0f);
    }
}

//==============================================================================
namespace
{
    // The directory is created on demand, so the tests can run in a fresh build tree.
    juce::File testOutputFile (const juce::String& name)
    {
        const juce::File dir (QOR_TEST_OUTPUT_DIR);
        dir.createDirectory();
        return dir.getChildFile (name);
    }

    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = testOutputFile (name);
        // juce::FileOutputStream appends to a file that exists, so without deleting it first the
        // new image would land behind the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    // Counts the pixels whose red, green and blue each lie within the tolerance. Lines are
    // smoothed at their edges and blended with what is behind them, so an exact match would miss
    // much of them. The right and bottom edges of the area are excluded.
    int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) <= tolerance
                    && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                    ++count;
            }
        return count;
    }

    /** Pink-ish noise plus a sine on channel 0 (the analysers' channel), 0.25 on the rest. */
    void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::Random& random, long& phase, double rate)
    {
        // The phase is the caller's and runs on across blocks, which keeps the sine continuous.
        // Starting at 0 in each block would put a jump at every block border and spread energy
        // over the whole spectrum.
        for (int n = 0; n < buffer.getNumSamples(); ++n, ++phase)
        {
            const float tone = 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * (double) phase / rate);
            const float noise = 0.05f * (random.nextFloat() * 2.0f - 1.0f);
            // The other channels carry no tone, so a 440 Hz peak in the spectra can only come from
            // channel 0.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, n, c == 0 ? tone + noise : 0.25f * noise);
        }
    }
}

TEST (ToneShapeEditor, SnapshotWithBothSpectraLive)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    ToneShapeAudioProcessor processor;
    prepare (processor, rate, blockSize);

    // A low cut, a presence lift and a notch: the output spectrum departs from the input.
    setBand (processor, { 0, 1, 120.0f, 0.7071f, 0.0f, false });
    setBand (processor, { 3, 2, 500.0f, 2.0f, -9.0f, false });
    setBand (processor, { 5, 2, 3000.0f, 1.0f, 12.0f, false });
    setBand (processor, { 7, 6, 12000.0f, 2.0f, 0.0f, false });
    set (processor, "outputGain", -6.0f);

    auto editor = openEditor (processor);
    press (editor->getGraph().getHandle (5), { 5.0f, 5.0f });  // band 6's tab, its handle white

    // A fixed seed gives the same noise, and so the same picture, on each run.
    juce::Random random (7);
    long phase = 0;
    juce::AudioBuffer<float> buffer (16, blockSize);

    // 60 ticks of 3 * 512 samples are 92160 samples, or 1.92 s at 48 kHz. That leaves the smoothed
    // spectra ample time to climb from their starting level.
    for (int tick = 0; tick < 60; ++tick)
    {
        for (int b = 0; b < 3; ++b)  // about 32 ms of audio per tick
        {
            fillTestSignal (buffer, random, phase, rate);
            process (processor, buffer);
        }
        // The editor picks up the spectra only here, so the tick follows the blocks that feed it.
        editor->timerCallback();
    }

    // A scale of 1 keeps one image pixel for each component pixel, which the coordinates below
    // depend on.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writePng (image, "toneshape_editor_spectra.png");
    ASSERT_EQ (image.getWidth(), 450);
    ASSERT_EQ (image.getHeight(), 500);

    const auto graph = editor->getGraphArea();
    EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), 0xff323232u);                    // background
    EXPECT_EQ (image.getPixelAt (20, 425).getARGB(), customGrey.getARGB());          // tab panel
    EXPECT_EQ (image.getPixelAt (graph.getX(), 100).getARGB(), 0xff6de7e7u);        // border

    // Both spectra are visible inside the graph.
    EXPECT_GT (countPixelsNear (image, graph.reduced (2), juce::Colour (0xff005b00), 30), 100);
    EXPECT_GT (countPixelsNear (image, graph.reduced (2), juce::Colour (0xffb60000), 30), 100);

    // The 440 Hz peak of the input spectrum: near -10 dB (0.3 amplitude), y about 28 + a few.
    const float x440 = editor->getGraph().frequencyToX (440.0f);
    // The column covers the top 73 px of the graph, which is -26.5 dB and above on the spectrum
    // scale; the noise alone is far weaker. Both colours are accepted, as one spectrum may be
    // painted over the other at the peak.
    const auto peakColumn = juce::Rectangle<int> (graph.getX() + (int) x440 - 2, graph.getY(), 5, graph.getHeight() / 3);
    EXPECT_GT (countPixelsNear (image, peakColumn, juce::Colour (0xff005b00), 30)
               + countPixelsNear (image, peakColumn, juce::Colour (0xffb60000), 30), 0);

    // The EQ curve passes where the bands' summed magnitude puts it at 1.5 kHz (on the
    // flank of the 3 kHz lift, away from every handle).
    const float x3k = editor->getGraph().frequencyToX (1500.0f);
    // x3k and db3k hold the position and the level at 1500 Hz. The level comes from the bands
    // alone: the output gain of -6 dB is not part of the curve, and including it would move the
    // expected point 27.5 px down, well outside the 5 px window.
    const float db3k = 20.0f * std::log10 ((float) [&] {
        double m = 1.0;
        for (int k = 0; k < 8; ++k)
        {
            const auto s = processor.getBandSettings (k);
            if (! s.bypassed)
                m *= BandDesign::magnitude (BandDesign::design (s, rate), 1500.0, rate);
        }
        return m; }());
    // gainToY counts from the top of the graph, so the graph's own offset is added to get an image
    // row.
    const int yCurve = graph.getY() + (int) editor->getGraph().gainToY (db3k);
    EXPECT_GT (countPixelsNear (image, { graph.getX() + (int) x3k - 1, yCurve - 2, 3, 5 }, customBlue, 30), 0);

    // Band 6's handle is white, the others blue.
    const auto centre = graph.getPosition() + editor->getGraph().getHandle (5).getBounds().getCentre();
    EXPECT_EQ (image.getPixelAt (centre.x, centre.y).getARGB(), 0xffffffffu);
}

TEST (ToneShapeEditor, SnapshotBeforeAnyAudioShowsNoSpectrumAndAFlatCurve)
{
    ToneShapeAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->timerCallback();
    editor->createComponentSnapshot (editor->getLocalBounds());  // the handles place themselves
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writePng (image, "toneshape_editor_idle.png");

    const auto graph = editor->getGraphArea();
    // Not one pixel may match here, which is stricter than asking for few: a spectrum at its
    // starting level has to lie wholly outside the graph.
    EXPECT_EQ (countPixelsNear (image, graph, juce::Colour (0xff005b00), 20), 0);
    EXPECT_EQ (countPixelsNear (image, graph, juce::Colour (0xffb60000), 20), 0);

    // The flat curve at 0 dB (y = 110 in the graph) between the handles, band 1's handle white.
    EXPECT_EQ (image.getPixelAt (graph.getX() + 10, graph.getY() + 110).getARGB(), customBlue.getARGB());
    EXPECT_EQ (image.getPixelAt (graph.getX() + 320, graph.getY() + 110).getARGB(), customBlue.getARGB());
    // The point 10 px above the line must be plain black, which shows that the colour at 110
    // belongs to a line and not to a filled area.
    EXPECT_EQ (image.getPixelAt (graph.getX() + 320, graph.getY() + 100).getARGB(), 0xff000000u);
    const auto first = graph.getPosition() + editor->getGraph().getHandle (0).getBounds().getCentre();
    EXPECT_EQ (image.getPixelAt (first.x, first.y).getARGB(), 0xffffffffu);
}

TEST (ToneShapeEditor, OrderBadgeShowsTheDetectedOrderAtTheNextTick)
{
    ToneShapeAudioProcessor processor;
    prepare (processor, 48000.0, 480);
    auto editor = openEditor (processor);
    editor->timerCallback();
    // Before any signal the badge shows order 3, the highest that 16 channels can carry, since an
    // order needs (order + 1) squared channels.
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);

    // Only channels 0 to 8 carry signal: order 2, found within about 200 ms.
    juce::AudioBuffer<float> buffer (16, 480);
    // Stops as soon as the order is found and gives up after 25 blocks, which are 12000 samples or
    // 250 ms.
    for (int b = 0; b < 25 && processor.currentOrder.load() != 2; ++b)
    {
        buffer.clear();
        // Nine channels are exactly (2 + 1) squared. The channel number shifts the sine, so the
        // channels are not copies of one another.
        for (int c = 0; c < 9; ++c)
            for (int n = 0; n < 480; ++n)
                buffer.setSample (c, n, 0.1f * (float) std::sin (0.01 * (n + c)));
        process (processor, buffer);
    }

    ASSERT_EQ (processor.currentOrder.load(), 2);
    // Detection and display are separate steps: the processor already says 2, but the badge keeps
    // the old order until the editor's next tick.
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);
    editor->timerCallback();
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 2);
}

//==============================================================================
TEST (ToneShapeEditor, ClosingStopsTheAnalysersAndTheAudioThreadRestartsTheirCollection)
{
    ToneShapeAudioProcessor processor;
    // Blocks of 300 samples are shorter than the 1024 of an analyser frame, so a single block
    // leaves a fill level that can be read.
    prepare (processor, 48000.0, 300);
    juce::AudioBuffer<float> buffer (16, 300);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);

    auto editor = openEditor (processor);
    process (processor, buffer);
    EXPECT_EQ (processor.inputAnalyser.getFifoFill(), 300);
    EXPECT_EQ (processor.outputAnalyser.getFifoFill(), 300);
    // The factor follows from a frame of 1024 samples and a time constant of 9600 samples, 0.2 s
    // at 48 kHz. It comes to about 0.101, the share of a new frame in the smoothed level.
    EXPECT_FLOAT_EQ (processor.inputAnalyser.getSmoothingFactor(), 1.0f - std::exp (-1024.0f / 9600.0f));

    editor.reset();
    EXPECT_FALSE (processor.analysersEnabled.load());
    // Closing only lowers the flag. The 300 samples collected so far are dropped by the next
    // block, in the thread that also fills the buffer, so the two cannot collide.
    process (processor, buffer);
    EXPECT_EQ (processor.inputAnalyser.getFifoFill(), 0);
    EXPECT_EQ (processor.outputAnalyser.getFifoFill(), 0);

    // Reopened: the smoothing starts again from -100 dB (the first frame of silence is
    // factor * -160.2 + (1 - factor) * -100).
    editor = openEditor (processor);
    buffer.clear();
    // Four blocks are 1200 samples, enough for one frame of 1024 and too few for a second. More
    // blocks would smooth twice and break the expected value.
    for (int b = 0; b < 4; ++b)
        process (processor, buffer);
    editor->timerCallback();
    const float factor = processor.inputAnalyser.getSmoothingFactor();
    // With a factor of about 0.101 this is near -106.1 dB. A level kept from before the editor was
    // closed would give a different result.
    EXPECT_NEAR (processor.inputSpectrum[10], factor * -160.205997f + (1.0f - factor) * -100.0f, 0.01f);
}

TEST (ToneShapeEditor, OpenAndCloseWhileAudioRunsThreadStress)
{
    ToneShapeAudioProcessor processor;
    prepare (processor, 48000.0, 128);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    // Stands in for the host's audio thread. The buffer, random generator and MIDI buffer live
    // inside it, so only the processor and the two atomics are shared with the test.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (16, 128);
        juce::Random random (3);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int c = 0; c < 16; ++c)
                for (int n = 0; n < 128; ++n)
                    buffer.setSample (c, n, random.nextFloat() - 0.5f);
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // The editor is destroyed at the end of each round, so analysers are switched on and off while
    // blocks are being processed. This is the hand-over the test puts under load.
    for (int round = 0; round < 12; ++round)
    {
        auto editor = openEditor (processor);
        for (int tick = 0; tick < 4; ++tick)
        {
            // The gain runs through -6, -3, 0 and 3 dB on a band that changes with the round, so
            // filters are redesigned at the same time as editors open and close.
            set (processor, bandId (round % 8, "_dBgain"), (float) (tick * 3 - 6));
            editor->timerCallback();
            MessagePump::pumpMessages (3);
        }
    }

    // Frames keep arriving across reopenings.
    auto editor = openEditor (processor);
    // A smoothed level starts at -100 dB, so a higher value proves that a frame of noise has come
    // through. The callback is run inside the condition because it fetches the spectra; without it
    // the value would not change.
    const bool gotFrame = MessagePump::pumpUntil ([&] {
        editor->timerCallback();
        return processor.inputSpectrum[20] > -100.0f;
    }, 2000);

    // The flag has to be cleared before the join, or the thread would loop for ever. The checks
    // come after it, because leaving the test with the thread unjoined would end the whole
    // program.
    running.store (false);
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (gotFrame);
}
