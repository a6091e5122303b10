// One device's column of the main window: its name in row 0 and 17 value boxes.
#pragma once

#include "diagnostics/DeviceRequests.h"
#include "diagnostics/Statistics.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace diag
{
class Column : public juce::Component
{
public:
    // The column keeps a counted reference on its device, so that a device that leaves
    // the list between two rebuilds stays valid for the ticks until then.
    Column(const juce::String& deviceName, zhw::Ptr device);
    ~Column() override;

    void convertStatistics(const void* record, double msPerTick)
    {
        values.convertStatistics(record, msPerTick);
    }
    void setHwStatistics(std::uint32_t fifoLevel, std::uint32_t p5, std::uint32_t underruns,
                         std::uint32_t overflows, std::uint32_t syncCount)
    {
        values.setHwStatistics(fifoLevel, p5, underruns, overflows, syncCount);
    }
    void updateValueStrings(const void* record, double msPerTick)
    {
        values.updateValueStrings(record, msPerTick);
    }
    // Appends this column's block of the statistics report.
    void appendReportBlock(std::string& text, const HwInfoCaps& caps) const;

    const juce::String& getDeviceName() const { return name; }
    const ColumnValues& getValues() const { return values; }
    zhw& device() const { return requests.device(); }
    DeviceRequests& deviceRequests() { return requests; }

    void paint(juce::Graphics& g) override;
    void drawValueBox(juce::Graphics& g, int row, int rowHeight);

private:
    juce::String name;
    ColumnValues values;
    DeviceRequests requests;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Column)
};
} // namespace diag
