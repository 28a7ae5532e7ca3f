/*
 * Links values kept by the container's patch manager to variables on module plugs.
 * RegisterFeaturePlug places each member on a plug by catalogue index, Initialise finds the patch
 * parameter of one chosen plug and lets the Name relay follow its name, and OnFeatureChanged
 * carries later changes from one member to another. The index given to the ui_patch_memory
 * constructor must therefore be the one at which RegisterFeaturePlug places the value. Lists and
 * file kinds are taken from the plugs at the other end of a wire or from text stored on the
 * module's own plug.
 */
#include "editors/ui_patch_memory.h"

#include "common/helpers.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/user_services.h"

#include <optional>

namespace kv {

// The shared bases ui_patch_memory and ui_float_memory declare no runtime class of their own, so
// each module names CUG as its base here.
KV_IMPLEMENT_SERIAL(ui_param_enum_in2, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_param_enum_in_B, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_param_float_in2, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_param_float_out2, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_param_float_out_b, CUG, 1);
KV_IMPLEMENT_SERIAL(ui_param_text_in, CUG, 1);

namespace {

// Compares the index each plug reports, not its place in the list, so the order of GetPlugs does
// not matter. Null when no plug has the index; callers test for it.
CPlug2* plug_of_index(const CUG& module, int index) {
    for (CPlug2* plug : module.GetPlugs())
        if (plug->GetIndex() == index) return plug;
    return nullptr;
}

bool document_ready(CDocOb& object) {
    CKorvantisDocBase* document = object.GetDocument();
    return document != nullptr && document->IsReady();
}

// The open-file dialog for a file kind, starting at the path; the chosen path, relative to the
// kind's folder when it lies inside it. Nothing when the user cancelled.
std::optional<std::string> browse_for_file(const std::string& kind, const std::string& path) {
    platform::FileDialogRequest request;
    // Kind "wav" gives "wav files (*.wav)|*.wav|" ahead of the all-files entry; with an empty kind
    // the all-files entry stands alone.
    if (!kind.empty()) request.filter = kind + " files (*." + kind + ")|*." + kind + "|";
    request.filter += "All Files (*.*)|*|";
    request.default_name = CompleteFilePath(path, kind);
    std::optional<std::string> chosen = platform::file_dialog(request);
    if (!chosen || chosen->empty()) return std::nullopt;
    const std::string folder = ModuleFactory::Instance().GetFolderForExtension(kind);
    // With folder "/data/wav", "/data/wav/kick.wav" becomes "kick.wav". The slash test keeps
    // "/data/wav2/a.wav" whole, and the size test, made first, keeps the index in range and leaves
    // at least one character after the slash.
    if (!folder.empty() && chosen->size() > folder.size() + 1 &&
        chosen->compare(0, folder.size(), folder) == 0 && (*chosen)[folder.size()] == '/')
        return chosen->substr(folder.size() + 1);
    return chosen;
}

} // namespace

// Works for a reversed range too: value 2.5 with min 10 and max 0 gives -7.5 / -10 = 0.75. The
// result is not limited, so values outside the range fall below 0 or above 1 and callers apply
// their own limits.
double position_in_range(double value, double min, double max) noexcept {
    const double span = max - min;
    return span == 0.0 ? 0.0 : (value - min) / span;
}

// --- Common part ----------------------------------------------------------------------------

ui_patch_memory::ui_patch_memory(Module_Info* record, int parameter_plug)
    : CUG(record), parameter_plug_(parameter_plug) {}

PatchParameter_base* ui_patch_memory::GetValueParameter() {
    CPlug2* plug = plug_of_index(*this, parameter_plug_);
    CPatchManager* manager = GetPatchManager();
    return plug != nullptr && manager != nullptr ? manager->FindParameterByPlug(plug) : nullptr;
}

void ui_patch_memory::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    // The relay lets go before the lookup, so when no parameter is found it does not go on
    // following an earlier one.
    name_.detach();
    name_.detach_quiet();
    if (PatchParameter_base* parameter = GetValueParameter()) name_.attach_to(&parameter->GetNameVariable());
}

// --- PatchMemListIn2 ------------------------------------------------------------------------

ui_param_enum_in2::ui_param_enum_in2(Module_Info* record) : ui_patch_memory(record, 1), value_(this) {}

void ui_param_enum_in2::Initialise(bool loaded) {
    ui_patch_memory::Initialise(loaded);
    // Only a loaded module takes its list from the text on its own List Out plug; otherwise the
    // list arrives through QueryPlug.
    if (!loaded) return;
    if (CPlug2* out = FindPlug("List Out")) value_.get_metadata()->set_text(out->get_metadata_text());
}

void ui_param_enum_in2::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&name_);
    if (plug_index == 1) plug->SetFeatureVariable(&value_);
}

void ui_param_enum_in2::QueryPlug(CPlug2* plug, CPlug2* asking, int code) {
    if (asking != nullptr && (code == QUERY_LIST_WIRED || code == 47)) {
        // The list is replaced before the value, so that the selection is set against the list it
        // belongs to. Code 47 leaves the list as it is.
        if (code == QUERY_LIST_WIRED) value_.get_metadata()->set_text(asking->get_metadata_text());
        value_.set_value(static_cast<short>(cstring_to_int(asking->get_value_text(), 10)));
        return;
    }
    CUG::QueryPlug(plug, asking, code);
}

// --- PatchMemListIn_B -----------------------------------------------------------------------

ui_param_enum_in_B::ui_param_enum_in_B(Module_Info* record) : ui_patch_memory(record, 1) {}

void ui_param_enum_in_B::Initialise(bool loaded) {
    ui_patch_memory::Initialise(loaded);
    // list_ is a relay with no storage of its own, so the list text is written only when something
    // is attached to receive it.
    if (!loaded || !list_.is_attached()) return;
    if (CPlug2* out = FindPlug("List Out")) list_.get_metadata()->set_text(out->get_metadata_text());
}

void ui_param_enum_in_B::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&name_);
    if (plug_index == 1) plug->SetFeatureVariable(&list_);
    // The same relay sits on two plugs: as the variable of plug 1 and as the control of plug 2.
    // That joins the stored selection to whatever plug 2 leads to.
    if (plug_index == 2) plug->SetFeatureControl(&list_);
}

// --- PatchMemFloatIn ------------------------------------------------------------------------

ui_float_memory::ui_float_memory(Module_Info* record, plug_places places)
    : ui_patch_memory(record, places.value), value_(this), position_(this), min_(this), max_(this),
      places_(places) {
    max_.set_value_quiet(10.0f);
}

void ui_float_memory::Initialise(bool loaded) {
    ui_patch_memory::Initialise(loaded);
    // set_range takes the top first, then the bottom.
    value_.set_range(max_.get_value(), min_.get_value());
}

// One body serves both float modules. PatchMemFloatIn uses plugs 1 to 4; PatchMemFloatOut uses 1,
// 4, 5 and 6, so its plugs 2 and 3 match nothing here and get no variable.
void ui_float_memory::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&name_);
    if (plug_index == places_.value) plug->SetFeatureVariable(&value_);
    if (plug_index == places_.position) plug->SetFeatureVariable(&position_);
    if (plug_index == places_.min) plug->SetFeatureVariable(&min_);
    if (plug_index == places_.max) plug->SetFeatureVariable(&max_);
}

ui_param_float_in2::ui_param_float_in2(Module_Info* record)
    : ui_float_memory(record, {.value = 1, .position = 2, .min = 3, .max = 4}) {}

void ui_param_float_in2::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // Writing value_ or position_ below can bring a change back to this method. The nested call
    // still does the base's work but stops here, so value and position do not keep rewriting each
    // other.
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    const float min = min_.get_value();
    const float max = max_.get_value();
    // Position 0.25 with Min 0 and Max 10 sets the value to 2.5.
    if (feature == &position_) {
        // While a document is built, a stored position must not overwrite the stored value.
        if (document_ready(*this)) value_.set_value(min + position_.get_value() * (max - min));
        return;
    }
    if (feature != &value_ && feature != &min_ && feature != &max_) return;
    double p = position_in_range(value_.get_value(), min, max);
    // Only the numerically lower end is limited. In 0..10, value -2 gives 0 but 12 gives 1.2; with
    // Min 10 and Max 0, value -2 gives 1.2, cut to 1, while 12 stays at -0.2.
    if (max > min && p <= 0.0) p = 0.0;
    if (max <= min && p >= 1.0) p = 1.0;
    position_.set_value(static_cast<float>(p));
    // Only the limit that changed is replaced; the other is read back from the range value_
    // already has.
    if (feature == &min_) value_.set_range(value_.get_top(), min);
    if (feature == &max_) value_.set_range(max, value_.get_bottom());
}

// --- PatchMemFloatOut -----------------------------------------------------------------------

ui_param_float_out2::ui_param_float_out2(Module_Info* record)
    : ui_float_memory(record, {.value = 1, .position = 4, .min = 5, .max = 6}) {}

void ui_param_float_out2::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // Position only displays here: a change to it ends at this test, so the write to position_
    // below needs no re-entry guard.
    if (feature != &value_ && feature != &min_ && feature != &max_) return;
    const float min = min_.get_value();
    const float max = max_.get_value();
    double p = position_in_range(value_.get_value(), min, max);
    // The limit is the range's minimum itself, not 0 or 1.
    if (min < max && p <= min) p = min;
    if (min >= max && p >= min) p = min;
    position_.set_value(static_cast<float>(p));
}

// --- PatchMemFloatOutB ----------------------------------------------------------------------

ui_param_float_out_b::ui_param_float_out_b(Module_Info* record)
    : ui_patch_memory(record, 4), out_(this), v_(this) {}

void ui_param_float_out_b::Initialise(bool loaded) {
    ui_patch_memory::Initialise(loaded);
    v_.set_range(10.0f, 0.0f);
}

void ui_param_float_out_b::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&name_);
    if (plug_index == 1) plug->SetFeatureControl(&out_);
    if (plug_index == 4) plug->SetFeatureVariable(&v_);
}

void ui_param_float_out_b::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    // One way only: a change of the stored value is pushed to whatever out_ follows, and nothing
    // is read back from there.
    if (feature == &v_) write_followed(out_, v_.get_value());
}

// --- Patch Mem - Text in --------------------------------------------------------------------

ui_param_text_in::ui_param_text_in(Module_Info* record) : ui_patch_memory(record, 0), value_(this) {}

// The order differs from the other modules: the value is on plug 0, matching the constructor's
// index, and the name on plug 3.
void ui_param_text_in::RegisterFeaturePlug(int plug_index, int /*feature_index*/, CPlug2* plug) {
    if (plug_index == 0) plug->SetFeatureVariable(&value_);
    if (plug_index == 3) plug->SetFeatureVariable(&name_);
}

void ui_param_text_in::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    CPlug2* button = plug_of_index(*this, 2);
    // The button's variable is no member of this class, so it is recognised by comparing the
    // feature with the one on plug 2.
    if (button == nullptr || feature == nullptr || button->GetFeatureVariable() != feature) return;
    auto* down = dynamic_cast<variable_base<bool, MetaData_none>*>(feature);
    const bool now = down != nullptr && down->get_value();
    // Needs a true seen earlier: the reports false, true, false open one dialog, at the last.
    // pressed_ is updated before the early return and before the dialog, so it is already current
    // while the dialog is open.
    const bool released = !now && pressed_;
    pressed_ = now;
    if (!released) return;
    std::string kind;
    CPlug2* out = plug_of_index(*this, 1);
    CPlug2* fed = out != nullptr ? out->GetFirstPartner() : nullptr;
    // The file kind comes from the first plug fed, and only if that plug is flagged as a file
    // name; otherwise it stays empty and the dialog offers all files.
    if (fed != nullptr && (fed->GetFlags() & IO_FILENAME) != 0) kind = fed->get_metadata_text();
    // Cancelling leaves the stored name unchanged.
    if (const std::optional<std::string> chosen = browse_for_file(kind, value_.get_value()))
        value_.set_value(*chosen);
}

// --- Registration ---------------------------------------------------------------------------

void register_ui_patch_memory(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(ui_param_enum_in2::runtime_class);
    platform::RegisterRuntimeClass(ui_param_enum_in_B::runtime_class);
    platform::RegisterRuntimeClass(ui_param_float_in2::runtime_class);
    platform::RegisterRuntimeClass(ui_param_float_out2::runtime_class);
    platform::RegisterRuntimeClass(ui_param_float_out_b::runtime_class);
    platform::RegisterRuntimeClass(ui_param_text_in::runtime_class);
    // Static storage keeps the rows valid after this function returns.
    static constexpr module_row rows[] = {
        {"PatchMemListIn2", nullptr, editor_factory<ui_param_enum_in2>()},
        {"PatchMemListIn_B", nullptr, editor_factory<ui_param_enum_in_B>()},
        {"PatchMemFloatIn", nullptr, editor_factory<ui_param_float_in2>()},
        {"PatchMemFloatOut", nullptr, editor_factory<ui_param_float_out2>()},
        {"PatchMemFloatOutB", nullptr, editor_factory<ui_param_float_out_b>()},
        {"Patch Mem - Text in", nullptr, editor_factory<ui_param_text_in>()},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
