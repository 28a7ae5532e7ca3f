// The container's patch data as a chunk, the form a plug-in host stores it in: the parameter
// block of the patch manager in charge, under the identifier the document is exported with.
#include "model/document/container.h"

#include "common/helpers.h"
#include "model/document/document.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

int32_t CContainer::GetUniqueId() {
    // Program and bank files carry the id the patch is exported under, so they load only into
    // that patch (or into any, with the blank id of a patch that has none).
    CKorvantisDocBase* document = GetDocument();
    return text_to_four_cc(document != nullptr ? document->GetExportSettings().identifier : std::string());
}

int32_t CContainer::GetChunk(void** data, bool program_only) {
    *data = nullptr;
    patch_manager_base* manager = GetPatchManagerInCharge();
    if (manager == nullptr) return 0;
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store, platform::Archive::default_buffer_size);
        manager->WriteParameterBlock(*this, ar, program_only);
        ar.Close();
    }
    std::vector<uint8_t> bytes = file.Detach();
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return 0;
    const auto size = static_cast<int32_t>(bytes.size());
    *data = KeepChunkBuffer(std::move(bytes));
    return size;
}

int CContainer::SetChunk(void* data, int32_t size, bool program_only) {
    if (data == nullptr || size < 0) return -1;
    platform::MemFile file;
    file.Attach(static_cast<uint8_t*>(data), static_cast<size_t>(size));
    const int answer = SetChunkFromFile(file, program_only);
    (void)file.Detach(); // the bytes stay the caller's
    return answer;
}

int CContainer::SetChunkFromFile(platform::File& chunk, bool program_only) {
    patch_manager_base* manager = GetPatchManagerInCharge();
    if (manager == nullptr) return -1;
    platform::Archive ar(chunk, platform::Archive::Mode::load, platform::Archive::default_buffer_size);
    const bool taken = manager->ReadParameterBlock(*this, ar, program_only);
    ar.Close();
    return taken ? 0 : -1;
}

} // namespace kv
