/*
 * Turns the release of a bool into one action: a list step, a reset or a launched command. No
 * module here remembers the previous state, so each report of false counts as a release and true
 * is ignored. Both increment modules compute their step in step_list_value; one hears of its bools
 * through OnControlValueChanged, the other through OnFeatureChanged. Values they act on are read
 * at the moment of release, and results go to whatever the module's control follows.
 */
#include "editors/ui_steps.h"

#include "common/enum_list.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/doc_services.h"
#include "platform/framework/runtime_class.h"

#include <cstdio>
#include <vector>

namespace kv {

KV_IMPLEMENT_SERIAL(ui_incrementor, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_incrementor2, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_spring, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_system_command, CUG_ui, 1);

// Steps by place in the list, not by size: with values 1, 5, 3, up from 5 gives 3. Up from 3 gives
// 1 with wrap and stays at 3 without. A current value missing from the list goes to the first
// entry when stepping up and to the last when stepping down.
short step_list_value(const std::string& list, short current, bool up, bool wrap) {
    std::vector<int> values;
    EnumListWalker walk(list);
    for (walk.First(); !walk.IsDone(); walk.Next()) values.push_back(walk.Current().value);
    if (values.empty()) return current;
    const int first = values.front();
    const int last = values.back();
    if (up) {
        if (wrap && current == last) return static_cast<short>(first);
        // Searches from the back so that a repeated value cannot hold the step: in 0, 2, 2, 3, up
        // from 2 finds the second 2 and gives 3, where a forward search would answer 2 again. The
        // downward search runs forwards for the same reason. Testing before decrementing ends the
        // loop at 0 without wrapping the unsigned index.
        for (size_t i = values.size(); i-- > 0;) {
            if (values[i] != current) continue;
            return static_cast<short>(i + 1 < values.size() ? values[i + 1] : current);
        }
        return static_cast<short>(first);
    }
    if (wrap && current == first) return static_cast<short>(last);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] != current) continue;
        return static_cast<short>(i > 0 ? values[i - 1] : first);
    }
    return static_cast<short>(last);
}

// --- Increment ------------------------------------------------------------------------------

ui_incrementor::ui_incrementor(Module_Info* record)
    : CUG_ui(record), value_(this), increment_(this), decrement_(this) {}

bool ui_incrementor::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_control(info, "Value", &value_, DT_ENUM);
        return true;
    case 1:
        describe_control(info, "Increment", &increment_, DT_BOOL);
        return true;
    case 2:
        describe_control(info, "Decrement", &decrement_, DT_BOOL);
        return true;
    case 3:
        describe_variable(info, "Wrap", &wrap_, DT_BOOL);
        return true;
    default:
        return false;
    }
}

// The module's own write to value_ does not start another step, because controls other than the
// two bools end at the first test. That test also makes the cast to ui_bool_ctl valid.
void ui_incrementor::OnControlValueChanged(generic_control* control) {
    if (control != &increment_ && control != &decrement_) return;
    if (followed(*static_cast<ui_bool_ctl*>(control))) return;
    // List and current value are both read from what value_ follows, with no copy kept here, so a
    // list that has changed is used at the next step. An empty list writes the current value back.
    write_followed(value_, step_list_value(followed_list(value_), followed(value_), control == &increment_,
                                           wrap_.get_value()));
}

// --- Increment2 -----------------------------------------------------------------------------

ui_incrementor2::ui_incrementor2(Module_Info* record)
    : CUG_ui(record), value_(this), increment_(this), decrement_(this) {}

// Value alone is a control here; the two bools are variables of the module, which is why their
// changes arrive as features.
bool ui_incrementor2::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_control(info, "Value", &value_, DT_ENUM);
        return true;
    case 1:
        describe_variable(info, "Increment", &increment_, DT_BOOL);
        return true;
    case 2:
        describe_variable(info, "Decrement", &decrement_, DT_BOOL);
        return true;
    case 3:
        describe_variable(info, "Wrap", &wrap_, DT_BOOL);
        return true;
    default:
        return false;
    }
}

void ui_incrementor2::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // A change of Wrap has no effect by itself; it is read at the next step.
    if (feature != &increment_ && feature != &decrement_) return;
    if (static_cast<ui_bool_var*>(feature)->get_value()) return;
    write_followed(value_, step_list_value(followed_list(value_), followed(value_), feature == &increment_,
                                           wrap_.get_value()));
}

// --- Spring ---------------------------------------------------------------------------------

ui_spring::ui_spring(Module_Info* record) : CUG_ui(record), normalised_(this), mouse_down_(this) {}

bool ui_spring::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_control(info, "Normalised Value", &normalised_, DT_FLOAT);
        return true;
    case 1:
        describe_control(info, "Mouse Down", &mouse_down_, DT_BOOL);
        return true;
    case 2:
        describe_variable(info, "Reset Value", &reset_value_, DT_FLOAT);
        return true;
    default:
        return false;
    }
}

// Pressing does nothing, and neither does changing Reset Value: the new rest value is written at
// the next release.
void ui_spring::OnControlValueChanged(generic_control* control) {
    if (control == &mouse_down_ && !followed(mouse_down_))
        write_followed(normalised_, reset_value_.get_value());
}

// --- System Command2 ------------------------------------------------------------------------

ui_system_command::ui_system_command(Module_Info* record)
    : CUG_ui(record), trigger_(this), command_(this), filename_(this) {
    // The leading comma makes the first entry an empty text, the default verb that
    // command_line_for accepts.
    command_.get_metadata()->set_text(",edit,explore,find,open,print,properties");
}

bool ui_system_command::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "Trigger", &trigger_, DT_BOOL);
        return true;
    case 1:
        // The list comes from command_'s own metadata, filled in the constructor, so the plug
        // offers the same entries that a release later looks up.
        describe_variable(info, "Command", &command_, DT_ENUM, command_.get_metadata()->get_text());
        return true;
    case 2:
        describe_variable(info, "Filename", &filename_, DT_TEXT);
        return true;
    default:
        return false;
    }
}

// Only builds the text and starts nothing; an empty result is the refusal that OnFeatureChanged
// tests for. Verb "edit" with /docs/a b.txt gives xdg-open "/docs/a b.txt", where the quotes hold
// the blank inside one word.
std::string ui_system_command::command_line_for(const std::string& verb, const std::string& path) {
    // Printing, searching and property sheets have no one launcher here; the other verbs all
    // amount to showing the file with the program the desktop picks for it.
    if (verb != "" && verb != "open" && verb != "edit" && verb != "explore") return {};
    // The route splits its line at blanks and groups quoted words; a quote inside the path would
    // end the word early.
    if (path.find('"') != std::string::npos) return {};
    return "xdg-open \"" + path + "\"";
}

void ui_system_command::OnFeatureChanged(generic_feature* feature) {
    // Changes of the other features get the base's handling; those of the trigger stay here.
    if (feature != &trigger_) {
        CUG::OnFeatureChanged(feature);
        return;
    }
    if (trigger_.get_value()) return;
    const std::string path = CompleteFilePath(filename_.get_value(), "");
    // A selection outside the list names no verb at all, not the empty one: nothing runs.
    std::string verb;
    std::string line;
    EnumListWalker walk(command_.get_metadata()->get_text());
    // For an entry such as "find" the verb is set but the line stays empty, so the message below
    // can name what was refused.
    if (walk.SeekValue(command_.get_value())) {
        verb = walk.Current().text;
        line = command_line_for(verb, path);
    }
    CKorvantisDocBase* document = GetDocument();
    // One exit for a selection outside the list, a refused verb, a path with a quote and a module
    // without a document, which has no command route to use.
    if (line.empty() || document == nullptr) {
        std::fprintf(stderr, "System Command2: \"%s\" on \"%s\" is not run\n", verb.c_str(), path.c_str());
        return;
    }
    get_document_link().RunCommand(*document, line);
}

// --- Registration ---------------------------------------------------------------------------

void register_ui_steps(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(ui_incrementor::runtime_class);
    platform::RegisterRuntimeClass(ui_incrementor2::runtime_class);
    platform::RegisterRuntimeClass(ui_spring::runtime_class);
    platform::RegisterRuntimeClass(ui_system_command::runtime_class);
    // The module names here are separate from the class names; each row pairs one with the factory
    // for its class.
    static constexpr module_row rows[] = {
        {"Increment", nullptr, editor_factory<ui_incrementor>()},
        {"Increment2", nullptr, editor_factory<ui_incrementor2>()},
        {"Spring", nullptr, editor_factory<ui_spring>()},
        {"System Command2", nullptr, editor_factory<ui_system_command>()},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
