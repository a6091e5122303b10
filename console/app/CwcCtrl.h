// The status control of a console window: its read is the 100 ms status poll with the
// driver information, its write the device's Identify command.
#pragma once

#include "console/state/HwCtrl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CwContent;

class CwcCtrl : public HwCtrl
{
public:
    explicit CwcCtrl(CwContent* content);
    ~CwcCtrl() override;

    // Status poll, then the driver information; a good pair refreshes the content, unless both
    // read exactly as for the last refresh: the window then shows them already and is not
    // woken, and only the reads that each poll owes are queued here. Failures are not
    // retried: the next poll comes 100 ms later anyway.
    void doGet() override;
    void doSet() override;

    // Written on the hwthread before the refresh is posted, read on the message thread.
    bool isStatusValid() const { return statusValid.load(); }

private:
    // Lets the refresh posted from the hwthread find out, on the message thread, whether
    // the content still exists.
    struct Owner
    {
        CwContent* content;
    };

    // What the last refresh showed: the meters of every channel, the status word and the
    // driver information. hwthread only.
    using Reading = std::array<std::uint32_t, 2 * 64 + 1 + 9>;
    Reading takeReading() const;

    CwContent* content;
    std::shared_ptr<Owner> owner;
    std::atomic<bool> statusValid{false};
    Reading shown{};
    bool shownValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CwcCtrl)
};
