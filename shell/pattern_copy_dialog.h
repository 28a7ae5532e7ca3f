#pragma once
// "Pattern Copy": copies one pattern of a pattern sequencer over a range of its patterns. It opens
// with the current pattern as the source and the next one as the whole range; "Copy ->" copies at
// once and leaves the dialog open for further copies, "Close" checks the fields once more and
// closes. Every field must hold 0..31: otherwise a message names the limits, the field takes the
// focus and nothing is copied. A page handler over platform/gui/property_sheet.h, so tests drive
// it with the controls in memory; it holds the sequencer without owning it.
//
// GUI thread only.

#include "platform/gui/property_sheet.h"

namespace kv {

class CPattSeq;

class dlg_pattern_copy final : public platform::PageHandler {
  public:
    enum : int {
        IDC_FROM = 1033,
        IDC_FIRST = 1034,
        IDC_LAST = 1035,
        IDC_COPY = 1036,
        IDC_FROM_SPIN = 1028,
        IDC_FIRST_SPIN = 1029,
        IDC_LAST_SPIN = 1030,
    };

    explicit dlg_pattern_copy(CPattSeq& sequencer) : sequencer_(sequencer) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    // "Copy ->".
    void OnCommand(platform::PageControls& controls, int id) override;
    // "Close": false (the dialog stays open) while a field is out of range.
    bool OnApply(platform::PageControls& controls) override;

  private:
    bool read_fields(platform::PageControls& controls, int& from, int& first, int& last);

    CPattSeq& sequencer_;
};

// Makes the sequencers' "Copy" button open this dialog; called once at start-up.
void install_pattern_copy_dialog();

} // namespace kv
