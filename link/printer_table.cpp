/*
 * Keeps surveyed printers in fixed slots; an index from Find goes to Select, and SelectedName
 * turns it back into a name.
 */
#include "link/printer_table.h"

int PrinterTable::Record(const std::vector<platform::AttachedPrinter>& printers) {
    int last = 0;
    for (std::size_t index = 0; index < printers.size() && index < m_slots.size(); ++index) {
        m_slots[index] = printers[index];
        last = static_cast<int>(index);
    }
    return last;
}

// With `lastIndex` 2 a miss gives 3; with 9 it gives 10, for which SelectedName returns an empty
// name.
int PrinterTable::Find(const WString& name, int lastIndex) const {
    int index = 0;
    for (; index <= lastIndex && index < kSlots; ++index) {
        if (m_slots[index].installedName == name) break;
    }
    return index;
}

WString PrinterTable::SelectedName() const {
    if (m_selected < 0 || m_selected >= kSlots) return WString();
    return m_slots[m_selected].installedName;
}
