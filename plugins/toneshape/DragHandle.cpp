/*
 * Converts between a band's stored frequency and gain and the pixel position of its circle, in
 * both directions. A drag moves the component and writes values computed from where it landed;
 * updatePosition, run by paint, reads the values and sets the bounds. A change of frequency or
 * gain from elsewhere only requests a repaint, so it takes the same path. checkValueConnection
 * runs before a press or a placement uses the values, because their source can be replaced.
 */
#include "DragHandle.h"

#include "Palette.h"
#include "PluginEditor.h"

namespace
{
    // Bands count from 0 here, so the first band's frequency is "EQ0_freq".
    juce::String bandId (int band, const char* suffix) { return "EQ" + juce::String (band) + suffix; }
}

DragHandle::DragHandle (ToneShapeAudioProcessorEditor& e, int band)
    : bandIndex (band),
      maxGainDb (ToneShapeAudioProcessor::maxGainDb),
      editor (e)
{
    // Listeners belong to the Value object, not to its source, so they stay attached through each
    // later bind. qValue has none because Q does not affect the position.
    freqValue.addListener (this);
    gainValue.addListener (this);
    bind();
    qAtMouseDown = (float) (double) qValue.getValue();
}

DragHandle::~DragHandle()
{
    freqValue.removeListener (this);
    gainValue.removeListener (this);
}

void DragHandle::bringValuesUpToDate()
{
    // The tree's properties follow the parameters only on the parameter tree's own timer
    // (up to half a second late after a quiet spell): bring them up to the parameters'
    // current values, so that the handle shows a host's change at once and a ctrl-press
    // starts from the current Q. Writing an equal value notifies no one.
    auto& parameters = editor.getProcessor().getParameters();

    for (const char* suffix : { "_freq", "_dBgain", "_Q" })
    {
        const auto id = bandId (bandIndex, suffix);

        if (auto* raw = parameters.getRawParameterValue (id))
        {
            auto value = parameters.getParameterAsValue (id);
            const float current = raw->load();

            // The comparison is in single precision because the property may hold a double; the
            // same number at two precisions would otherwise look like a change each time.
            if ((float) (double) value.getValue() != current)
                value = (double) current;
        }
    }
}

void DragHandle::bind()
{
    auto& processor = editor.getProcessor();
    const auto k = (size_t) bandIndex;

    bringValuesUpToDate();
    // referTo shares the source instead of copying the number, so a write on either side is seen
    // by the other.
    freqValue.referTo (processor.freqValues[k]);
    gainValue.referTo (processor.gainValues[k]);
    qValue.referTo (processor.qValues[k]);
}

void DragHandle::checkValueConnection()
{
    auto& processor = editor.getProcessor();
    const auto k = (size_t) bandIndex;

    // This compares sources, not numbers: two Values that are equal but belong to different trees
    // still cause a rebind.
    if (freqValue.refersToSameSourceAs (processor.freqValues[k])
        && gainValue.refersToSameSourceAs (processor.gainValues[k])
        && qValue.refersToSameSourceAs (processor.qValues[k]))
    {
        bringValuesUpToDate();
        return;
    }

    bind();
}

//==============================================================================
void DragHandle::mouseDown (const juce::MouseEvent& e)
{
    // Must come before Q is read below, or a ctrl-drag could start from a value of a replaced
    // tree.
    checkValueConnection();

    if (e.mods.isCtrlDown())
        qAtMouseDown = (float) (double) qValue.getValue();
    else
        dragger.startDraggingComponent (this, e);

    editor.getTabs().setCurrentTabIndex (bandIndex, true);
}

void DragHandle::mouseDrag (const juce::MouseEvent& e)
{
    const auto graph = editor.getGraphArea();
    const float W = (float) graph.getWidth(), H = (float) graph.getHeight();

    // Both sizes are divisors below.
    if (W <= 0.0f || H <= 0.0f)
        return;

    if (e.mods.isCtrlDown())
    {
        const float dy = (float) juce::roundToInt (e.position.y - e.mouseDownPosition.y);
        // Measured from the Q at the press, not from the last event, so rounding does not build up
        // during the drag. On a graph 400 pixels high, moving up 100 from Q 1 gives 1 + 100 / 400
        // * 24 = 7.
        float q = qAtMouseDown - dy / H * maxGainDb;
        q = juce::jmin (q, 24.0f);
        q = juce::jmax (q, 0.1f);
        qValue = q;
        return;
    }

    // Moves the component first; getX and getY below read the new position.
    dragger.dragComponent (this, e, &constrainer);

    const float r = handleRadius;
    // The inverse of the mapping in updatePosition, taken at the circle's centre. Halfway across
    // the graph gives the geometric mean of 20 and 20000, about 632 Hz.
    float f = std::exp (((float) getX() + r) * logFreqRange / W + minLogFreq);
    f = juce::jmax (f, minFreq);
    f = juce::jmin (maxFreq, f);
    freqValue = f;

    // A centre a quarter of the way down gives (1 - 0.5) * 24 = +12 dB.
    const float gain = (1.0f - 2.0f * ((float) getY() + r) / H) * maxGainDb;
    gainValue = gain;
}

void DragHandle::mouseDoubleClick (const juce::MouseEvent&)
{
    gainValue = 0.0;
}

//==============================================================================
void DragHandle::updatePosition()
{
    if (getWidth() > 0)  // the graph gives the handle its size before the first paint
        handleSize = (float) getWidth();

    handleRadius = handleSize * 0.5f;
    checkValueConnection();

    const auto graph = editor.getGraphArea();
    const float W = (float) graph.getWidth(), H = (float) graph.getHeight();
    const float r = handleRadius;

    const float f = (float) (double) freqValue.getValue();
    const float g = (float) (double) gainValue.getValue();

    posX = (std::log (f) - minLogFreq) / logFreqRange * W - r;
    // The limits -r and W - r let the centre reach either edge of the graph but not pass it.
    posX = juce::jmax (juce::jmin (posX, W - r), -r);
    posY = H * 0.5f - (H * 0.5f) * g / maxGainDb - r;
    posY = juce::jmax (juce::jmin (posY, H - r), -r);

    // A value that is not a number (a corrupt tree property) leaves the handle where it is.
    if (std::isfinite (posX) && std::isfinite (posY))
        setBounds ((int) posX, (int) posY, (int) handleSize, (int) handleSize);
}

void DragHandle::paint (juce::Graphics& g)
{
    // Calling setBounds from paint does not cause endless repainting, because JUCE ignores bounds
    // that have not changed.
    updatePosition();

    const bool selected = editor.getTabs().getCurrentTabIndex() == bandIndex;
    g.setColour (selected ? juce::Colours::white : customBlue);
    g.fillEllipse (0.0f, 0.0f, handleSize, handleSize);
}

void DragHandle::resized()
{
    const int r = (int) handleRadius;
    // Requiring one radius to stay visible on each side lets a drag bring the centre exactly onto
    // the graph's edge, which the ends of both scales need.
    constrainer.setMinimumOnscreenAmounts (r, r, r, r);
}

void DragHandle::valueChanged (juce::Value&)
{
    repaint();
}
