#include "model/patches/parameter_block.h"

#include "model/parameters/generic_parameter.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <memory>

namespace kv {

namespace {

constexpr int patch_count = CPatchManager::patch_count;

bool is_known_tag(int32_t tag) {
    return tag == PARAMETER_BLOCK_BY_POSITION || tag == PARAMETER_BLOCK_LISTED_IDS ||
           tag == PARAMETER_BLOCK_UNTYPED || tag == PARAMETER_BLOCK_CURRENT || tag == PARAMETER_BLOCK_BY_NAME;
}

int32_t read_count(platform::Archive& ar, uint64_t min_item_size, const char* what) {
    const int32_t n = ar.ReadInt32();
    if (n < 0)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count,
                                         ar.GetFile().GetFilePath(), what);
    ar.CheckAvailable(static_cast<uint64_t>(n) * min_item_size);
    return n;
}

// What a block holds for one listed parameter that matched.
struct listed_entry {
    generic_parameter* parameter = nullptr;
    std::vector<std::string> texts; // the texts of the patches applied, first patch first
};

// What a block holds for one patch parameter, read into a scratch parameter of its kind.
struct range_entry {
    PatchParameter_base* target = nullptr; // null: the parameter is gone, the data is passed over
    std::unique_ptr<PatchParameter_base> scratch;
    int first = 0;
    int last = 0;
    int stored_last = -1;
};

struct parsed_block {
    int32_t tag = 0;
    int32_t patches = 0;            // N
    std::vector<std::string> names; // of the patches applied
    std::vector<listed_entry> listed;
    bool listed_miss = false;
    std::vector<range_entry> ranges;
    bool stopped = false; // a patch parameter could not be passed over
};

// How many of a block's patches are applied: the first for a program, else up to all 128.
int32_t applied_patches(int32_t patches, bool program_only) {
    return program_only ? std::min<int32_t>(patches, 1) : std::min<int32_t>(patches, patch_count);
}

bool matches(int32_t tag, generic_parameter* candidate, int32_t id, const std::string& name) {
    switch (tag) {
    case PARAMETER_BLOCK_BY_POSITION:
        return true;
    case PARAMETER_BLOCK_BY_NAME:
        return candidate->get_name() == name;
    default:
        return candidate->get_id() == id;
    }
}

// The listed parameter for stored entry j: the one at the cursor when it matches, else the first
// match from the top of the listing (the cursor then moves past the one taken).
generic_parameter* match_listed(const std::vector<generic_parameter*>& listing, size_t& cursor, int32_t tag,
                                int32_t id, const std::string& name) {
    if (listing.empty()) return nullptr;
    if (cursor >= listing.size()) cursor = 0;
    generic_parameter* candidate = listing[cursor];
    ++cursor;
    if (matches(tag, candidate, id, name)) return candidate;
    for (size_t i = 0; i < listing.size(); ++i) {
        if (!matches(tag, listing[i], id, name)) continue;
        cursor = i + 1;
        return listing[i];
    }
    return nullptr;
}

parsed_block parse(CPatchManager& manager, const std::vector<generic_parameter*>& listing,
                   platform::Archive& ar, bool program_only) {
    parsed_block block;
    block.tag = ar.ReadInt32();
    if (!is_known_tag(block.tag)) return block;
    const bool has_patch_parameters =
        block.tag == PARAMETER_BLOCK_UNTYPED || block.tag == PARAMETER_BLOCK_CURRENT;
    const int32_t listed_count = read_count(ar, 1, "listed parameter count");
    const int32_t parameter_count = has_patch_parameters ? read_count(ar, 4, "patch parameter count") : 0;

    // The tables grow as their entries are read, and keep only what is applied: the counts are
    // claims of the file, which a block larger than the patch it came from can back with bytes.
    // A listed entry is matched as soon as its id or name is read; only the match is kept.
    size_t cursor = 0;
    std::vector<generic_parameter*> matched;
    if (block.tag == PARAMETER_BLOCK_BY_NAME) {
        for (int32_t j = 0; j < listed_count; ++j)
            matched.push_back(match_listed(listing, cursor, block.tag, 0, ar.ReadText()));
    } else {
        ar.CheckAvailable((static_cast<uint64_t>(listed_count) + parameter_count) * 4u);
        for (int32_t j = 0; j < listed_count; ++j)
            matched.push_back(match_listed(listing, cursor, block.tag, ar.ReadInt32(), std::string()));
    }
    // Four bytes each, checked against the bytes left: as large as the bytes that back it.
    std::vector<int32_t> parameter_ids;
    parameter_ids.reserve(static_cast<size_t>(parameter_count));
    for (int32_t k = 0; k < parameter_count; ++k) parameter_ids.push_back(ar.ReadInt32());

    block.patches = read_count(ar, 1, "patch count");
    const int32_t used = applied_patches(block.patches, program_only);
    for (int32_t i = 0; i < block.patches; ++i) {
        std::string name = ar.ReadText();
        if (i < used) block.names.push_back(std::move(name));
    }

    for (generic_parameter* parameter : matched) {
        ar.CheckAvailable(static_cast<uint64_t>(block.patches));
        listed_entry entry;
        entry.parameter = parameter;
        for (int32_t i = 0; i < block.patches; ++i) {
            std::string text = ar.ReadText();
            if (i < used) entry.texts.push_back(std::move(text));
        }
        if (parameter == nullptr)
            block.listed_miss = true;
        else
            block.listed.push_back(std::move(entry));
    }

    const int current = manager.GetCurrentPatch();
    for (int32_t k = 0; k < parameter_count; ++k) {
        PatchParameter_base* target = manager.FindParameterByHandle(parameter_ids[static_cast<size_t>(k)]);
        int32_t type_id = block.tag == PARAMETER_BLOCK_CURRENT ? ar.ReadInt32() : -1;
        if (type_id == -1) {
            if (target == nullptr) { // nothing tells how long its data is
                block.stopped = true;
                break;
            }
            type_id = target->GetTypeId();
        }
        range_entry entry;
        entry.target = target;
        entry.scratch = PersistanceRegister_base::create_as<PatchParameter_base>(type_id);
        if (entry.scratch == nullptr) {
            block.stopped = true;
            break;
        }
        const bool ignores_patches = target != nullptr && target->GetIgnoreProgramChange();
        entry.first = program_only ? current : 0;
        entry.last = program_only ? current : block.patches - 1;
        if (ignores_patches) entry.first = entry.last = 0;
        entry.stored_last = entry.scratch->ReadRange(ar, entry.first, program_only);
        block.ranges.push_back(std::move(entry));
    }
    return block;
}

void apply(CPatchManager& manager, parsed_block& block, bool program_only) {
    const int current = manager.GetCurrentPatch();
    const int32_t used = applied_patches(block.patches, program_only);

    for (int32_t i = 0; i < used; ++i)
        manager.SetPatchName(block.names[static_cast<size_t>(i)], program_only ? current : i);

    for (listed_entry& entry : block.listed) {
        if (entry.parameter == nullptr) continue;
        auto* per_patch = dynamic_cast<per_patch_text_parameter*>(entry.parameter);
        for (int32_t i = 0; i < used; ++i) {
            const std::string& text = entry.texts[static_cast<size_t>(i)];
            if (per_patch != nullptr)
                per_patch->SetPatchValueText(program_only ? current : i, text);
            else
                entry.parameter->set_value_text(text);
        }
    }
    if (block.listed_miss) platform::MessageBox(text_parameters_not_loaded, {}, platform::mb_ok);

    for (range_entry& entry : block.ranges) {
        if (entry.target == nullptr) continue;
        if (entry.target->CopyRangeFrom(*entry.scratch, entry.first, entry.stored_last))
            entry.target->RefreshAfterRange(entry.first, entry.last);
    }
    if (block.stopped) platform::MessageBox(text_parameters_not_loaded_older, {}, platform::mb_ok);
}

} // namespace

void WriteParameterBlock(CPatchManager& manager, const std::vector<generic_parameter*>& listing,
                         platform::Archive& ar, bool program_only) {
    const int first = program_only ? manager.GetCurrentPatch() : 0;
    const int last = program_only ? first : patch_count - 1;
    const auto& parameters = manager.GetParameters();

    ar.WriteInt32(PARAMETER_BLOCK_CURRENT);
    ar.WriteInt32(static_cast<int32_t>(listing.size()));
    ar.WriteInt32(static_cast<int32_t>(parameters.size()));
    for (generic_parameter* parameter : listing) ar.WriteInt32(parameter->get_id());
    for (const auto& [id, parameter] : parameters) ar.WriteInt32(id);
    ar.WriteInt32(last - first + 1);
    for (int i = first; i <= last; ++i) ar.WriteText(manager.GetPatchName(i));
    for (generic_parameter* parameter : listing) {
        auto* per_patch = dynamic_cast<per_patch_text_parameter*>(parameter);
        // Other parameters have one value, written for every patch of the range.
        const std::string text = per_patch == nullptr ? parameter->get_value_text() : std::string();
        for (int i = first; i <= last; ++i)
            ar.WriteText(per_patch != nullptr ? per_patch->GetPatchValueText(i) : text);
    }
    for (const auto& [id, parameter] : parameters) {
        ar.WriteInt32(parameter->GetTypeId());
        parameter->SerializeRange(ar, first, last);
    }
}

parameter_block_result ReadParameterBlock(CPatchManager& manager,
                                          const std::vector<generic_parameter*>& listing,
                                          platform::Archive& ar, bool program_only) {
    parsed_block block;
    try {
        block = parse(manager, listing, ar, program_only);
    } catch (const platform::ArchiveException&) {
        return parameter_block_result::malformed;
    } catch (const platform::FileException&) {
        return parameter_block_result::malformed;
    }
    if (!is_known_tag(block.tag)) return parameter_block_result::unknown_tag;
    apply(manager, block, program_only);
    if (block.stopped) return parameter_block_result::incomplete;
    if (program_only && block.patches != 1) return parameter_block_result::bank_as_program;
    return parameter_block_result::ok;
}

// --- The manager's face --------------------------------------------------------------------

void CPatchManager::WriteParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) {
    std::vector<generic_parameter*> listing;
    container.GetSortedParameters(listing);
    kv::WriteParameterBlock(*this, listing, ar, program_only);
}

bool CPatchManager::ReadParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) {
    std::vector<generic_parameter*> listing;
    container.GetSortedParameters(listing);
    switch (kv::ReadParameterBlock(*this, listing, ar, program_only)) {
    case parameter_block_result::ok:
    case parameter_block_result::incomplete: // the user has been told what is missing
        return true;
    case parameter_block_result::bank_as_program:
    case parameter_block_result::unknown_tag:
    case parameter_block_result::malformed:
        break;
    }
    return false;
}

} // namespace kv
