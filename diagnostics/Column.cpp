/*
 * Draws one device's column and passes its report block on: the device name fills the top row, and
 * each row that the statistics row table marks as a value row gets a grey box holding that row's
 * text from the column's values.
 */
#include "diagnostics/Column.h"

#include "diagnostics/Report.h"

namespace diag
{
Column::Column(const juce::String& deviceName, zhw::Ptr device)
    : name(deviceName), requests(std::move(device))
{
}

Column::~Column() = default;

void Column::appendReportBlock(std::string& text, const HwInfoCaps& caps) const
{
    diag::appendReportBlock(text, name.toStdString(), caps, values);
}

void Column::paint(juce::Graphics& g)
{
    // Every row gets the same height, and integer division leaves any remainder unused at the
    // bottom. Content sizes the column to exactly 18 pixels per row.
    const int rowHeight = getHeight() / statsRowCount;
    g.setFont(juce::Font(12.0f, juce::Font::bold));
    g.setColour(juce::Colours::white);
    g.drawFittedText(name, 0, 0, getWidth(), rowHeight, juce::Justification::centred, 1, 0.7f);
    for (int row = 0; row < statsRowCount; ++row)
        if (statsRowTable[static_cast<std::size_t>(row)].isValueRow)
            drawValueBox(g, row, rowHeight);
}

void Column::drawValueBox(juce::Graphics& g, int row, int rowHeight)
{
    const int width = getWidth();
    g.setColour(juce::Colour(75, 75, 75));
    g.fillRect(4, row * rowHeight + 2, width - 8, rowHeight - 4);
    g.setColour(juce::Colours::white);
    // The inset is a sixteenth of the width on each side. A 150-pixel column gets an inset of 9,
    // leaving 132 pixels for the text.
    const int inset = width >> 4;
    g.drawFittedText(juce::String(values.text(row)), inset, row * rowHeight + 2, width - 2 * inset,
                     rowHeight - 4, juce::Justification::centredLeft, 1, 0.7f);
}
} // namespace diag
