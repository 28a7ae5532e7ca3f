#include "panels/ui_float_to_bool2.h"

namespace kv {

ui_float_to_bool2::ui_float_to_bool2() : in_(this), out_(this) {}

generic_feature* ui_float_to_bool2::FindFeatureB(int index) {
    return index == 0 ? &in_ : nullptr;
}

generic_control* ui_float_to_bool2::FindFeatureControl(int index) {
    return index == 1 ? &out_ : nullptr;
}

void ui_float_to_bool2::OnFeatureChanged(generic_feature* feature) {
    // An unattached control writes to its dummy, which keeps nothing.
    if (feature == &in_) out_.get_attached()->set_value(in_.get_value() > 0.0f);
}

void ui_float_to_bool2::OnControlValueChanged(generic_control* control) {
    // Writing In back re-derives Out from 10 or 0, which equals what was reported: no loop.
    if (control == &out_) in_.set_value(out_.get_attached()->get_value() ? 10.0f : 0.0f);
}

visual_object* make_float_to_bool2_visual(Module_Info2* /*record*/) {
    return new ui_float_to_bool2;
}

} // namespace kv
