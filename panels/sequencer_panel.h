#pragma once
// The front panel of the pattern sequencers: the tempo, beat light, bar, mode, pattern and step
// count, the "Clear" and "Copy" buttons, and either the drum grid (17 row buttons, 16 step
// buttons) or the step editor (step number, note, velocity, modulation, slide). Every widget is
// the widget its sequencer parameter makes; the panel holds no sequencer state, and it is built
// afresh each time it opens. Its rectangle is the module's panel rectangle.
//
// GUI thread only.

#include "editors/pattern_sequencer.h"
#include "panels/group.h"

namespace kv {

class ctl_step_seq final : public CGroup {
  public:
    ctl_step_seq(CPattSeq& sequencer, uint8_t kind);
    ~ctl_step_seq() override;

    // Builds the children, takes the preferred size at the stored top-left, and opens.
    void Open() override;
    uint8_t GetKind() const noexcept { return kind_; }

  private:
    void build_panel();
    CPattSeq& sequencer_;
    uint8_t kind_;
};

// Makes the sequencer modules' panel visuals ctl_step_seq panels; called once at start-up.
void install_sequencer_panel();

} // namespace kv
