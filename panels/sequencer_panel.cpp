/*
 * Builds the front panel of a pattern sequencer out of nested groups and registers the maker that
 * creates such panels. Opening fills the groups with the widgets that the sequencer's parameters
 * create, adds the two command buttons, and branches on the kind for the lower part. The preferred
 * size depends on these children, so the rectangle is set after them and the paint object opens
 * last. What is added carries VF_OWNED, while the sequencer is held only by reference and has to
 * outlive the panel.
 */
#include "panels/sequencer_panel.h"

#include "editors/editor_services.h"
#include "panels/control_mapper.h"
#include "panels/param_controls.h"
#include "panels/text_label.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

namespace {

// Runs a sequencer command when its button is released, never while it is held.
class sequencer_button_mapper final : public control_mapper_bmc {
  public:
    sequencer_button_mapper(CPattSeq& sequencer, bool copy) : sequencer_(sequencer), copy_(copy) {}
    // One class serves both buttons: copy_ picks the copy dialog, otherwise the pattern is reset.
    void set_position(float x) override {
        if (x != 0.0f) return;
        if (copy_)
            sequencer_.ShowPatternCopyDialog();
        else
            sequencer_.ResetPattern(true);
    }

  private:
    CPattSeq& sequencer_;
    bool copy_;
};

class seq_panel_maker final : public sequencer_panel_maker {
  public:
    CVisualOb* MakePanel(CPattSeq& sequencer, uint8_t kind) override {
        return new ctl_step_seq(sequencer, kind);
    }
    // A null visual gives false, since dynamic_cast of a null pointer is null.
    bool IsPanel(CVisualOb* visual) override { return dynamic_cast<ctl_step_seq*>(visual) != nullptr; }
};

CVisualOb* owned(CVisualOb* visual) {
    if (visual != nullptr) visual->SetFlags(VF_OWNED, true);
    return visual;
}

CGroup* owned_group(int tab_index) {
    auto* g = new CGroup();
    g->SetFlags(VF_OWNED, true);
    g->SetTabIndex(tab_index);
    return g;
}

void add_label(CGroup& group, const char* text, int row, int column) {
    group.AddItem(owned(new CMyTextLabel(text, {}, true)), row, column);
}

// The parameter's widget in the cell; a parameter that makes none leaves the cell empty.
void add_widget(CGroup& group, generic_parameter* parameter, int row, int column, int tab_index) {
    if (parameter == nullptr) return;
    CVisualOb* widget = parameter->create_panel_control();
    if (widget == nullptr) return;
    widget->SetFlags(VF_OWNED, true);
    // A negative tab_index leaves the widget's own tab index alone, as for Beat and Slide.
    if (tab_index >= 0) widget->SetTabIndex(tab_index);
    group.AddItem(widget, row, column);
}

} // namespace

ctl_step_seq::ctl_step_seq(CPattSeq& sequencer, uint8_t kind) : sequencer_(sequencer), kind_(kind) {
    SetDocObject(&sequencer);
}

ctl_step_seq::~ctl_step_seq() {
    Close();
}

void ctl_step_seq::Open() {
    build_panel();
}

void ctl_step_seq::build_panel() {
    SetFlags(VF_OWNED | VF_MOVABLE | VF_SELECTABLE_BOX, true);
    CGroup* a = owned_group(1);
    CGroup* b = owned_group(2);
    AddItem(a, 0, 0);
    AddItem(b, 1, 0);

    CPattSeq& s = sequencer_;
    add_widget(*a, s.Param("Beat"), 0, 0, -1);
    add_label(*a, "BPM", 1, 0);
    add_widget(*a, s.Param("BPM"), 1, 1, 1);
    add_label(*a, "Bar", 1, 2);
    add_widget(*a, s.Param("Bar"), 1, 3, 2);
    add_widget(*a, s.Param("Mode"), 1, 4, 3);
    add_label(*a, "Pattern", 2, 0);
    add_widget(*a, s.Param("Pattern"), 2, 1, 4);
    add_label(*a, "Steps", 2, 2);
    add_widget(*a, s.Param("StepCount"), 2, 3, 5);

    // The buttons sit in a nested group so that both fit one cell of the upper group; tab index 6
    // follows the 1 to 5 given to the parameter widgets there.
    CGroup* d = owned_group(6);
    a->AddItem(d, 2, 4);
    const VisualRect button_rect{184, 0, 223, 20};
    auto* clear = new CMyButton("Clear", button_rect, std::make_unique<sequencer_button_mapper>(s, false));
    clear->SetFlags(VF_OWNED, true);
    clear->SetTabIndex(1);
    d->AddItem(clear, 0, 0);
    auto* copy = new CMyButton("Copy", button_rect, std::make_unique<sequencer_button_mapper>(s, true));
    copy->SetFlags(VF_OWNED, true);
    copy->SetTabIndex(2);
    d->AddItem(copy, 0, 1);

    if (kind_ != CPattSeq::step_kind) {
        CGroup* c = owned_group(3);
        AddItem(c, 2, 0);
        int rows = 0;
        int steps = 0;
        // Several parameters share the names BB and DB, so they are walked in order instead of
        // looked up by name. That order decides each button's cell and tab index.
        auto it = s.GetParameterIterator();
        for (it->First(); !it->IsDone(); it->Next()) {
            generic_parameter* p = it->CurrentItem();
            const std::string name = p->get_name();
            if (name == "BB") {
                // The accent and the first eight instruments in the first row, the other eight
                // in the second, starting one column in.
                const int k = rows++;
                // k = 8 lands in row 0, column 8; k = 9 in row 1, column 1; k = 16 in row 1,
                // column 8.
                add_widget(*b, p, k <= 8 ? 0 : 1, k <= 8 ? k : k - 8, k);
            } else if (name == "DB") {
                const int k = steps++;
                add_widget(*c, p, 0, k, k + 1);
            }
        }
        c->SetSpacing(-2, 0); // the step buttons touch
    } else {
        add_label(*b, "Note", 0, 2);
        add_label(*b, "Vel", 0, 3);
        add_label(*b, "Mod", 0, 4);
        add_label(*b, "Slide", 0, 5);
        add_label(*b, "Step", 1, 0);
        add_widget(*b, s.Param("StepNum"), 1, 1, 1);
        add_widget(*b, s.Param("Note"), 1, 2, 2);
        add_widget(*b, s.Param("Velocity"), 1, 3, 3);
        add_widget(*b, s.Param("Modulation"), 1, 4, 4);
        add_widget(*b, s.Param("Slide"), 1, 5, -1);
    }

    // Only the top-left corner survives: a stored corner of 10, 20 and a preferred size of 300 by
    // 90 give a rectangle ending at 310, 110.
    const VisualRect stored = GetRect();
    const VisualSize size = GetPreferredSize();
    // A first rectangle without the group's layout, so the real one below always lays out.
    CPaintObject::SetRect({0, 0, 1, 1}); // NOLINT(bugprone-parent-virtual-call)
    SetRect({stored.left, stored.top, stored.left + size.cx, stored.top + size.cy});
    // Named explicitly, because a plain Open() would come back to this class and build the panel
    // again without end.
    CPaintObject::Open();
}

void install_sequencer_panel() {
    // Static, so that the pointer handed to the editor services stays valid after this function
    // returns.
    static seq_panel_maker maker;
    program_editor_services().sequencer_panels = &maker;
}

} // namespace kv
