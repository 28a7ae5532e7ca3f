/*
 * Translates widget positions between 0 and 1 into parameter writes, list steps or document
 * commands, and parameter values back into positions. Input arrives through set_position, which
 * writes to the parameter or calls the object; on_value_changed runs the other way and moves the
 * registered widget. The parameter mappers fetch their parameter anew on each call and do nothing,
 * or answer 0 or an empty hint, when there is none. The menu mapper acts only on position 0, and
 * the event mapper on the change from pressed to released.
 */
#include "panels/control_mapper.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "model/base/model_services.h"
#include "model/document/objects/doc_ob.h"
#include "model/parameters/generic_parameter.h"

#include <algorithm>
#include <vector>

namespace kv {

namespace {

constexpr int help_view = 0x200, help_command = 34921;
constexpr int copy_patches_view = 0x80, copy_patches_command = 32788;

int value_of(generic_parameter& parameter) {
    return cstring_to_int(parameter.get_value_text(), 10);
}

// The values of an item-form list in list order (bounded by the text's length).
std::vector<int> item_values(const std::string& list) {
    std::vector<int> values;
    EnumListWalker walker(list);
    for (walker.First(); !walker.IsDone(); walker.Next()) values.push_back(walker.Current().value);
    return values;
}

// The value one step on from current, wrapping at the ends; a value missing from the list gives
// the first item (next) or the last (previous).
int step_value(const std::string& list, int current, bool next) {
    // The range form needs only its two bounds, so no list is built. With 0 to 3, next from 3
    // gives 0, previous from 0 gives 3, and next from a stray 7 gives 0.
    int low = 0, high = 0;
    if (parse_enum_range(list, low, high)) {
        if (current < low || current > high) return next ? low : high;
        if (next) return current == high ? low : current + 1;
        return current == low ? high : current - 1;
    }
    const std::vector<int> values = item_values(list);
    // An empty list has no front or back to fall back on, so the current value is kept.
    if (values.empty()) return current;
    const auto it = std::find(values.begin(), values.end(), current);
    if (it == values.end()) return next ? values.front() : values.back();
    // For the values 2, 5, 9, next from 5 gives 9 and next from 9 wraps to 2; the end test must
    // come before the dereference.
    if (next) return std::next(it) == values.end() ? values.front() : *std::next(it);
    return it == values.begin() ? values.back() : *std::prev(it);
}

} // namespace

control_mapper_menus& get_control_mapper_menus() {
    return installed_or_default(program_model_services().mapper_menus);
}

// --- Whole-range mapper -----------------------------------------------------------------------

control_mapper_bmc_param::control_mapper_bmc_param(generic_parameter* parameter) {
    SetParameter(parameter);
}

void control_mapper_bmc_param::set_position(float x) {
    if (generic_parameter* p = GetParameter()) p->set_normalised(x);
}

float control_mapper_bmc_param::get_position() {
    generic_parameter* p = GetParameter();
    return p != nullptr ? p->get_normalised() : 0.0f;
}

std::string control_mapper_bmc_param::get_hint() {
    generic_parameter* p = GetParameter();
    return p != nullptr ? p->get_hint() : std::string();
}

void control_mapper_bmc_param::on_value_changed() {
    // The position is read back from the parameter, so the widget shows what the parameter holds
    // and not what was last sent to it.
    if (widget_ != nullptr) widget_->SetPosition(get_position());
}

// --- List mapper ------------------------------------------------------------------------------

control_mapper_bmc_enum::control_mapper_bmc_enum(generic_parameter* parameter, int mode,
                                                 std::string item_value)
    : mode_(mode), item_value_(std::move(item_value)) {
    SetParameter(parameter);
}

void control_mapper_bmc_enum::set_position(float x) {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return;
    // Mode 3 is tested first, so an item text given along with it has no effect.
    if (mode_ == 3) {
        p->set_normalised(x);
        return;
    }
    if (!item_value_.empty()) {
        // Releasing an item's button leaves the choice as it is.
        if (x > 0.0f) p->set_value_text(item_value_);
        return;
    }
    // A step button has no position derived from the parameter, and on_value_changed leaves it
    // alone, so its pressed and released look is set here.
    if (widget_ != nullptr) widget_->SetPosition(x);
    // The step happens on the press; the release with 0 only moves the button.
    if (x > 0.0f)
        p->set_value_text(int_to_string(step_value(p->get_metadata_text(), value_of(*p), mode_ == 1)));
}

float control_mapper_bmc_enum::get_position() {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return 0.0f;
    if (mode_ == 3) {
        EnumListWalker walker(p->get_metadata_text());
        const int count = walker.Count();
        // A list of fewer than two items would make the divisor below zero, and a value not in the
        // list has no index; both show as 0.
        if (count < 2 || !walker.SeekValue(value_of(*p))) return 0.0f;
        // The first item gives 0 and the last gives 1; with five items, index 2 gives 2 / 4 = 0.5.
        return static_cast<float>(walker.Current().index) / static_cast<float>(count - 1);
    }
    if (item_value_.empty() || widget_ == nullptr) return 0.0f;
    // The comparison is between texts, so the item text must match the parameter's value text
    // exactly, not just in number.
    return p->get_value_text() == item_value_ ? 1.0f : 0.0f;
}

std::string control_mapper_bmc_enum::get_hint() {
    generic_parameter* p = GetParameter();
    return p != nullptr ? p->get_hint() : std::string();
}

void control_mapper_bmc_enum::on_value_changed() {
    if (widget_ == nullptr) return;
    if (mode_ == 3) {
        widget_->SetPosition(get_position());
    } else if (!item_value_.empty()) {
        // Each item button compares for itself, so a change of value lights the matching button
        // and puts out the one chosen before.
        generic_parameter* p = GetParameter();
        widget_->SetPosition(p != nullptr && p->get_value_text() == item_value_ ? 1.0f : 0.0f);
    }
}

// --- Menu mapper ------------------------------------------------------------------------------

control_mapper_bmc_menu::control_mapper_bmc_menu(int kind, CDocOb* object, CDocOb* second)
    : kind_(kind), object_(object), second_(second) {}

void control_mapper_bmc_menu::set_position(float x) {
    // Commands run when the button is released, never while it is pressed.
    if (x != 0.0f || object_ == nullptr) return;
    control_mapper_menus& menus = get_control_mapper_menus();
    switch (kind_) {
    case kind_help:
        object_->OnMenuCommand(help_view, help_command);
        break;
    case kind_program_menu: {
        // "Program Name" is preferred for the menu; "Program" is the fallback for objects without
        // it.
        generic_parameter* p = object_->FindParameter("Program Name", false);
        if (p == nullptr) p = object_->FindParameter("Program", false);
        if (p != nullptr) menus.PopupChoiceMenu(*p, widget_);
        break;
    }
    case kind_bank_menu:
        menus.PopupBankMenu(text_button_);
        break;
    case kind_previous_program:
    case kind_next_program:
        if (generic_parameter* p = object_->FindParameter("Program", false)) {
            const int current = value_of(*p);
            // Stepping stops at the ends instead of wrapping as list steps do: previous from 0
            // stays 0, and next from the maximum stays there.
            const int chosen = kind_ == kind_previous_program ? std::max(current - 1, 0)
                                                              : std::min(current + 1, p->get_max_value());
            p->set_value_text(int_to_string(chosen));
        }
        break;
    case kind_clear_pattern:
        if (second_ != nullptr) menus.ClearPattern(*second_);
        break;
    case kind_copy_pattern:
        if (second_ != nullptr) menus.ShowPatternCopy(*second_);
        break;
    case kind_copy_patches:
        object_->OnMenuCommand(copy_patches_view, copy_patches_command);
        break;
    default:
        break;
    }
}

void control_mapper_bmc_menu::on_menu_command(int a, int b) {
    if (object_ != nullptr) object_->OnMenuCommand(a, b);
}

void control_mapper_event_trig::set_value(const float& x) {
    // Exactly 0.5 counts as released. The sequence 0, 1, 0.7, 0.2 triggers once, at 0.2, because
    // 0.7 is still pressed.
    const bool pressed = x > 0.5f;
    if (pressed == pressed_) return;
    // The new state is stored before trigger runs, so a nested call with the same state ends at
    // the test above and does not fire again.
    pressed_ = pressed;
    if (!pressed) trigger();
}

} // namespace kv
