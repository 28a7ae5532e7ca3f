/*
 * Adapts a container's skin, current patch and patch name to text values that generic editing code
 * can get and set. Skins travel as indexes into a name list, so reading, writing, metadata and the
 * maximum must all see the same list in the same order. Each call fetches that list afresh, and
 * the setters pass their result straight to the container, so no value is cached here.
 */
#include "model/document/parameter_adapters.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "model/base/model_services.h"
#include "model/document/storage/skin_block.h"
#include "model/parameters/param_services.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

namespace {
constexpr int program_count = 128;
} // namespace

std::vector<std::string> skin_name_list::GetSkinNames() {
    std::vector<std::string> names = {"default"};
    // A skin called "default" in any letter case is skipped, because the list already starts with
    // that name; index 0 thus stays the fallback and the name appears once.
    for (const auto& skin : skin_block_list::Instance().GetSkins())
        if (!platform::equal_no_case(skin->name, "default")) names.push_back(skin->name);
    return names;
}

skin_name_list& get_skin_name_list() {
    return installed_or_default(program_model_services().skin_names);
}

// --- parameter_cug_xtra -----------------------------------------------------------------------

std::string parameter_cug_xtra::get_name() {
    switch (kind_) {
    case skin:
        return "Skin";
    case program:
        return "Program";
    case program_name:
        return "Program Name";
    default:
        return "error";
    }
}

int parameter_cug_xtra::get_datatype() {
    return kind_ == skin ? DT_ENUM : DT_TEXT;
}

std::string parameter_cug_xtra::get_value_text() {
    switch (kind_) {
    case skin: {
        // The text is the skin's position, not its name: with the names default, Blue, Red, a
        // container skin of "RED" gives "2". A skin that isn't in the list reads as 0.
        const std::vector<std::string> names = get_skin_name_list().GetSkinNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (platform::equal_no_case(names[i], container_.GetSkin()))
                return int_to_string(static_cast<int>(i));
        return int_to_string(0);
    }
    case program:
        return int_to_string(container_.GetCurrentPatch());
    case program_name:
        return container_.GetProgramName();
    default:
        return "error";
    }
}

void parameter_cug_xtra::set_value_text(const std::string& text) {
    switch (kind_) {
    case skin: {
        const std::vector<std::string> names = get_skin_name_list().GetSkinNames();
        const int index = cstring_to_int(text, 10);
        // An index past the list chooses the default skin.
        container_.SetSkin(index >= 0 && static_cast<size_t>(index) < names.size()
                               ? names[static_cast<size_t>(index)]
                               : std::string("default"));
        break;
    }
    case program:
        // Numbers outside the range go to the nearest end: 200 selects patch 127 and -3 selects
        // patch 0.
        container_.SelectPatch(std::clamp(cstring_to_int(text, 10), 0, program_count - 1));
        break;
    case program_name:
        container_.SetProgramName(text);
        break;
    default:
        break;
    }
}

std::string parameter_cug_xtra::get_metadata_text() {
    std::string list;
    if (kind_ == skin) {
        for (const std::string& name : get_skin_name_list().GetSkinNames()) {
            if (!list.empty()) list += ",";
            list += enum_item_text(name);
        }
    } else if (kind_ == program_name) {
        // The first patch name carries "=0" and the others follow it in patch order.
        list = enum_item_text(container_.GetPatchName(0)) + "=0";
        for (int i = 1; i < program_count; ++i) {
            // Two appends: GCC 12 warns falsely (-Wrestrict) about "," put before a temporary string.
            list += ',';
            list += enum_item_text(container_.GetPatchName(i));
        }
    }
    return list;
}

int parameter_cug_xtra::get_max_value() {
    // This is the highest index, not the count: three skin names give 2.
    if (kind_ == skin) return static_cast<int>(get_skin_name_list().GetSkinNames().size()) - 1;
    return program_count - 1;
}

} // namespace kv
