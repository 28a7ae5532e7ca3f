/*
 * Converts values between the two sides of small panel modules: variables, whose changes arrive in
 * OnFeatureChanged, and controls, whose changes arrive in OnControlValueChanged. A handler reads
 * the side that changed and writes the other, using write_followed for a control and set_value for
 * a variable. In three of the modules busy_ keeps that write from being converted back, through
 * ui_guard or, in ui_text_to_float, by hand. Modules based on CUG_ui describe their values in
 * GetFeature, while the two based directly on CUG tie theirs to plugs by position in
 * RegisterFeaturePlug.
 */
#include "editors/ui_converters.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "platform/framework/runtime_class.h"

#include <cmath>

namespace kv {

KV_IMPLEMENT_SERIAL(ui_animation_scaler_db, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_bitmap_frame, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_float_scaler, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_float_to_bool, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_int_to_list, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_text_to_float, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_bool_splitter, CUG_ui, 1);

// --- dB to Animation ------------------------------------------------------------------------

ui_animation_scaler_db::ui_animation_scaler_db(Module_Info* record)
    : CUG(record), position_(this), db_(this) {}

// The plug's position alone decides what it carries, so the order of the plugs must match these
// numbers; other plugs are left untouched.
void ui_animation_scaler_db::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&position_);
    if (plug_index == 1) plug->SetFeatureControl(&db_);
}

float ui_animation_scaler_db::position_of_db(float db) noexcept {
    float p = 0.0f;
    // Neighbouring pieces agree where they meet: at -3 dB this one and the next both give 0.4, and
    // at -8.75 dB the lower two both give 0.1125. A level of 0 dB lands at 0.7.
    if (db >= -3.0f)
        p = (db + 3.0f) * 0.1f + 0.4f;
    else if (db >= -8.75f)
        p = (db + 7.0f) * 0.05f + 0.2f;
    else
        p = (db + 20.0f) * 0.01f;
    // The outer pieces run on past the range: -30 dB computes to -0.1 and becomes 0, and +10 dB
    // computes to 1.7 and becomes 1.
    if (p < 0.0f) return 0.0f;
    if (p > 1.0f) return 1.0f;
    return p;
}

void ui_animation_scaler_db::OnControlValueChanged(generic_control* control) {
    // Works in one direction only: this class does not turn a changed position back into a level,
    // so it needs no busy flag.
    if (control != &db_) return;
    position_.set_value(position_of_db(followed(db_)));
}

// --- Image to Frame -------------------------------------------------------------------------

ui_bitmap_frame::ui_bitmap_frame(Module_Info* record)
    : CUG_ui(record), position_(this), frame_count_(this), frame_(this) {}

bool ui_bitmap_frame::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "Animation Position", &position_, DT_FLOAT);
        return true;
    case 1:
        describe_variable(info, "Frame Count", &frame_count_, DT_INT);
        return true;
    case 2:
        describe_control(info, "Frame Number", &frame_, DT_INT);
        return true;
    default:
        return false;
    }
}

void ui_bitmap_frame::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // A changed frame count converts nothing by itself; it takes effect with the next change of
    // position or frame.
    if (feature != &position_) return;
    // Frames are coarser than positions. With 5 frames, position 0.3 gives frame 1, and converting
    // that back would pull the position to 0.25; holding busy_ prevents this.
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    // Adding 0.5 before the cast rounds to the nearest frame: 10 frames at position 0.5 give 9 x
    // 0.5 + 0.5 = 5. With a count of 0 and a position from 0 to 1, the sum stays within -0.5 to
    // 0.5 and is cut to frame 0.
    const double frame = static_cast<double>(frame_count_.get_value() - 1) * position_.get_value() + 0.5;
    write_followed(frame_, static_cast<int>(frame));
}

void ui_bitmap_frame::OnControlValueChanged(generic_control* control) {
    if (control != &frame_) return;
    // A frame the image does not have (frame 3 of 1) keeps its number rather than bouncing back.
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    const int count = frame_count_.get_value();
    // No frames at all: there is no position to show.
    if (count == 0) {
        position_.set_value(0.0f);
        return;
    }
    // A single frame would make the divisor 0, so 1 is used instead. Frame 2 of 5 gives 2 / 4 =
    // 0.5, and frame 3 of 1 gives position 3, since the result is not limited to 0..1.
    const int n = count - 1 == 0 ? 1 : count - 1;
    position_.set_value(static_cast<float>(static_cast<double>(followed(frame_)) / n));
}

// --- Float Scaler ---------------------------------------------------------------------------

ui_float_scaler::ui_float_scaler(Module_Info* record)
    : CUG(record), in_(this), multiply_(this), add_(this), out_(this) {}

void ui_float_scaler::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    // Set only for a new module, so that a loaded one does not lose its own factor.
    if (!loaded) multiply_.set_value(0.1f);
}

void ui_float_scaler::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    // These positions are the module's plug order: three inputs, then the output. Reordering them
    // would attach plugs to the wrong values.
    switch (plug_index) {
    case 0:
        plug->SetFeatureVariable(&in_);
        break;
    case 1:
        plug->SetFeatureVariable(&multiply_);
        break;
    case 2:
        plug->SetFeatureVariable(&add_);
        break;
    case 3:
        plug->SetFeatureControl(&out_);
        break;
    default:
        break;
    }
}

void ui_float_scaler::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // Changing the factor or the offset does not recompute the output; both are read when the
    // input next changes.
    if (feature != &in_) return;
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    // An input of 5 with factor 0.1 and offset 2 gives 2.5, and the way back gives (2.5 - 2) / 0.1
    // = 5. Float rounding can make that return slightly inexact, which the guard keeps out of in_.
    write_followed(out_, in_.get_value() * multiply_.get_value() + add_.get_value());
}

void ui_float_scaler::OnControlValueChanged(generic_control* control) {
    // With a factor of 0 the input cannot be worked out from the output, so in_ keeps its value.
    if (control != &out_ || multiply_.get_value() == 0.0f) return;
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    in_.set_value((followed(out_) - add_.get_value()) / multiply_.get_value());
}

// --- Float To Bool --------------------------------------------------------------------------

ui_float_to_bool::ui_float_to_bool(Module_Info* record) : CUG_ui(record), in_(this), out_(this) {}

void ui_float_to_bool::Initialise(bool loaded) {
    CUG_ui::Initialise(loaded);
    // Brings the output into line with the loaded input; a new module skips this step.
    if (loaded) write_followed(out_, in_.get_value() > 0.0f);
}

bool ui_float_to_bool::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "In", &in_, DT_FLOAT);
        return true;
    case 1:
        describe_control(info, "Out", &out_, DT_BOOL);
        return true;
    default:
        return false;
    }
}

void ui_float_to_bool::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // Zero and negative inputs count as false.
    if (feature == &in_) write_followed(out_, in_.get_value() > 0.0f);
}

void ui_float_to_bool::OnControlValueChanged(generic_control* control) {
    // Both numbers convert back to the bool they came from, 10 being above 0 and 0 not, so going
    // round again cannot flip the output.
    if (control == &out_) in_.set_value(followed(out_) ? 10.0f : 0.0f);
}

// --- Int to List ----------------------------------------------------------------------------

ui_int_to_list::ui_int_to_list(Module_Info* record) : CUG_ui(record), in_(this), out_(this) {}

void ui_int_to_list::Initialise(bool loaded) {
    CUG_ui::Initialise(loaded);
    // The output is worked out again from the loaded number, since it is only a position in the
    // list.
    if (loaded) SelectEntryOfValue();
}

bool ui_int_to_list::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "In", &in_, DT_INT);
        return true;
    case 1:
        describe_control(info, "Out", &out_, DT_ENUM);
        return true;
    default:
        return false;
    }
}

// Searches by item value but writes the item's position: in a list "A=5,B=9" the number 9 selects
// position 1. The first of several items with the same value wins, and when none matches the
// output stays as it is.
void ui_int_to_list::SelectEntryOfValue() {
    EnumListWalker walk(followed_list(out_));
    for (walk.First(); !walk.IsDone(); walk.Next()) {
        if (walk.Current().value == in_.get_value()) {
            write_followed(out_, static_cast<short>(walk.Current().index));
            return;
        }
    }
}

void ui_int_to_list::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (feature == &in_) SelectEntryOfValue();
}

void ui_int_to_list::OnControlValueChanged(generic_control* control) {
    if (control != &out_) return;
    const int position = followed(out_);
    // A negative position names no item, so the number is kept; a position past the end is caught
    // by SeekIndex below.
    if (position < 0) return;
    EnumListWalker walk(followed_list(out_));
    if (walk.SeekIndex(position)) in_.set_value(walk.Current().value);
}

// --- Text To Float --------------------------------------------------------------------------

ui_text_to_float::ui_text_to_float(Module_Info* record)
    : CUG_ui(record), value_(this), text_(this), decimals_(this) {
    // Matches the value of the "<auto>" item in the list set next, so a new module starts on
    // automatic decimals.
    decimals_.set_value_quiet(-1);
    decimals_.get_metadata()->set_text("<auto>=-1,0,1,2,3,4,5,6,7,8,9,10");
}

bool ui_text_to_float::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_control(info, "Value", &value_, DT_FLOAT);
        return true;
    case 1:
        describe_variable(info, "Text", &text_, DT_TEXT);
        return true;
    case 2:
        // Hands on the list set in the constructor, which keeps the choices in one place.
        describe_variable(info, "Decimal Places", &decimals_, DT_ENUM, decimals_.get_metadata()->get_text());
        return true;
    default:
        return false;
    }
}

void ui_text_to_float::ShowValue() {
    // Whatever called, the text written here must not be read back as a new number.
    const bool was_busy = busy_;
    busy_ = true;
    // If 1.2345 is shown with 2 decimals, reading the text back would cut the value to 1.23. Any
    // negative setting is passed on as -1.
    text_.set_value(float_to_text(followed(value_), decimals_.get_value() >= 0 ? decimals_.get_value() : -1));
    busy_ = was_busy;
}

void ui_text_to_float::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (feature == &decimals_) {
        ShowValue();
    } else if (feature == &text_ && !busy_) {
        // busy_ is not held during this write, so if value_ reports the change, ShowValue rewrites
        // the typed text with the chosen decimals.
        write_followed(value_, static_cast<float>(cstring_to_double(text_.get_value())));
    }
}

void ui_text_to_float::OnControlValueChanged(generic_control* control) {
    if (control == &value_) ShowValue();
}

// --- Bool Splitter --------------------------------------------------------------------------

ui_bool_splitter::ui_bool_splitter(Module_Info* record) : CUG_ui(record), in_(this) {}

bool ui_bool_splitter::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    describe_variable(info, "In", &in_, DT_BOOL, "", IO_LIST_FOLLOWING);
    return true;
}

void ui_bool_splitter::AddExtraPlugs() {
    // Outputs are not listed in GetFeature; they start from this spare bool plug.
    AddSparePlug(DT_BOOL);
}

void ui_bool_splitter::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (feature != &in_) return;
    const std::vector<CPlug2*> plugs = GetPlugs();
    // Starts at 1 because plug 0 is the input. Plugs without a bool control of this kind, or
    // without a control at all, fail the cast and are skipped.
    for (size_t i = 1; i < plugs.size(); ++i) {
        if (auto* output = dynamic_cast<ui_bool_ctl*>(plugs[i]->GetFeatureControl()))
            write_followed(*output, in_.get_value());
    }
}

void ui_bool_splitter::OnControlValueChanged(generic_control* control) {
    auto* reporter = dynamic_cast<ui_bool_ctl*>(control);
    // Outputs vary in number and have no member to compare with, so the reporter is recognised by
    // its type and by having a plug on this module.
    if (reporter == nullptr || FindPlugOfControl(control) == nullptr) return;
    // Only the input is written; passing the value to the other outputs is left to
    // OnFeatureChanged.
    in_.set_value(followed(*reporter));
}

// --- Registration ---------------------------------------------------------------------------

void register_ui_converters(ModuleFactory& catalogue) {
    // The shared base is registered as a class but has no row below, whereas each converter
    // appears in both lists. A new converter needs both entries.
    platform::RegisterRuntimeClass(CUG_ui::runtime_class);
    platform::RegisterRuntimeClass(ui_animation_scaler_db::runtime_class);
    platform::RegisterRuntimeClass(ui_bitmap_frame::runtime_class);
    platform::RegisterRuntimeClass(ui_float_scaler::runtime_class);
    platform::RegisterRuntimeClass(ui_float_to_bool::runtime_class);
    platform::RegisterRuntimeClass(ui_int_to_list::runtime_class);
    platform::RegisterRuntimeClass(ui_text_to_float::runtime_class);
    platform::RegisterRuntimeClass(ui_bool_splitter::runtime_class);
    static constexpr module_row rows[] = {
        {"UiAnimationScaleDb", nullptr, editor_factory<ui_animation_scaler_db>()},
        {"Image to Frame", nullptr, editor_factory<ui_bitmap_frame>()},
        {"UiFloatScaler", nullptr, editor_factory<ui_float_scaler>()},
        {"Float To Bool", nullptr, editor_factory<ui_float_to_bool>()},
        {"Int to List", nullptr, editor_factory<ui_int_to_list>()},
        {"Text To Float", nullptr, editor_factory<ui_text_to_float>()},
        {"Bool Splitter", nullptr, editor_factory<ui_bool_splitter>()},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
