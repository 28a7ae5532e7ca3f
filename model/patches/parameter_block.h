#pragma once
// The container parameter block: a container's patch data without its structure, as program
// chunks, program files and bank files carry it. It holds the patch names, the value texts of the
// container's listed parameters and the per-patch values of the patch manager's parameters,
// either for all 128 patches (a bank) or for the current patch (a program).
//
// Layout written (tag 852172; int32 little-endian, texts as archive texts):
//   tag, L listed parameters, P patch parameters, L listed ids, P parameter ids (ascending),
//   N patches (1 or 128), N names, L x N value texts, then per patch parameter its class id and
//   its range (int32 n, n values).
// Also read: 852154 (listed parameters matched by position, no patch parameters), 852170 (listed
// ids only), 852171 (patch parameters without class ids), 852218 (listed parameters by name).
//
// Reading first walks the whole block and only then changes anything, so a damaged block (an
// archive error) changes nothing. A block that names a patch parameter that cannot be passed
// over (852171 without the parameter, or a class id nobody registered) is applied up to there
// and the user is told "Some parameters could not be loaded (older file version)".
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {
class Archive;
}

namespace kv {

class CPatchManager;
class generic_parameter;

enum : int32_t {
    PARAMETER_BLOCK_BY_POSITION = 852154,
    PARAMETER_BLOCK_LISTED_IDS = 852170,
    PARAMETER_BLOCK_UNTYPED = 852171,
    PARAMETER_BLOCK_CURRENT = 852172, // the one written
    PARAMETER_BLOCK_BY_NAME = 852218,
};

inline constexpr const char* text_parameters_not_loaded = "Some parameters could not be loaded";
inline constexpr const char* text_parameters_not_loaded_older =
    "Some parameters could not be loaded (older file version)";

// A listed parameter that keeps a value text per patch (legacy panel controls implement it next
// to generic_parameter; the block finds it by a cast).
class per_patch_text_parameter {
  public:
    virtual std::string GetPatchValueText(int patch) = 0;
    virtual void SetPatchValueText(int patch, const std::string& text) = 0;

  protected:
    ~per_patch_text_parameter() = default;
};

enum class parameter_block_result {
    ok,
    // Applied up to a patch parameter that could not be passed over; the user has been told.
    incomplete,
    // A program read from a block of N != 1 patches: the first patch's data was applied to the
    // current patch; the caller tells the user.
    bank_as_program,
    // Not a block (unknown tag): nothing was changed and nothing shown.
    unknown_tag,
    // The bytes end early or hold an impossible count: nothing was changed.
    malformed,
};

// listing: the container's listed parameters (CContainer::GetSortedParameters), built once.
void WriteParameterBlock(CPatchManager& manager, const std::vector<generic_parameter*>& listing,
                         platform::Archive& ar, bool program_only);
parameter_block_result ReadParameterBlock(CPatchManager& manager,
                                          const std::vector<generic_parameter*>& listing,
                                          platform::Archive& ar, bool program_only);

} // namespace kv
