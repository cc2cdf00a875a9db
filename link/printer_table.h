// The printers recorded for selection by installed name, and the selection.
// Ten slots that live as long as the session: a survey fills them from the
// first on, and slots past what it recorded keep an earlier survey's
// printers.
#pragma once

#include <array>

#include "common/wide_text.h"
#include "platform/printer_directory.h"

class PrinterTable {
public:
    static constexpr int kSlots = static_cast<int>(platform::kMaxRecordedPrinters);

    // Writes `printers` (at most kSlots) into the slots from the first on;
    // the index of the last slot written, 0 when none was.
    int Record(const std::vector<platform::AttachedPrinter>& printers);

    const platform::AttachedPrinter& Slot(int index) const { return m_slots[index]; }

    // The slot of the first printer installed as `name` among slots
    // 0..`lastIndex`, or the index after the last one looked at when none is.
    int Find(const WString& name, int lastIndex) const;

    void Select(int index) { m_selected = index; }
    int Selected() const { return m_selected; }
    // The installed name of the selected slot, or an empty name when the
    // selection lies outside the table (no slot matched and all ten were
    // looked at).
    WString SelectedName() const;

private:
    std::array<platform::AttachedPrinter, kSlots> m_slots;
    int m_selected = 0;
};
