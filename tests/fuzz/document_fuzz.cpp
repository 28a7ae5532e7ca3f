// fuzz-link: kv_editors
// Reads arbitrary bytes as a document stream into an open document: the read either succeeds or
// fails with the archive's or the file's exception, never crashes or leaks, and a failed read
// leaves the document, the program-wide revision and the old-wire list as they were.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "tests/fuzz/fuzz_setup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kv;

// Embedded files are dropped: fuzzing never writes to the disk.
class dropping_host : public document_host {
  public:
    // The list arrives by value, so the files it owns are destroyed when the call ends.
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// Holds copies of the settings, which the defaulted comparison checks member by member. The main
// container is compared by address alone, so a change inside it doesn't show here.
struct settings_snapshot {
    std::string message;
    bool auto_play;
    CKorvantisDocBase::export_settings exported;
    int32_t skin_flag;
    std::vector<uint8_t> reserved;
    bool auto_reload;
    bool modified;
    CContainer* main;
    bool operator==(const settings_snapshot&) const = default;
};

settings_snapshot snapshot(CKorvantisDocBase& d) {
    // The values fill the members by position and must follow their declaration order. The eight
    // reserved bytes are copied, since a kept pointer would only compare the document's memory
    // with itself. Auto reload comes from the document host, not from the document.
    return {d.GetOpenMessage(),
            d.GetAutoPlay(),
            d.GetExportSettings(),
            d.GetSkinDataFlag(),
            std::vector<uint8_t>(d.GetReservedBytes(), d.GetReservedBytes() + 8),
            get_document_host().GetAutoReloadSdkModules(),
            d.IsModified(),
            d.GetMainContainer()};
}

CKorvantisDocBase* g_document = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_all_modules();
    register_container_module(ModuleFactory::Instance());
    register_document_classes();
    test::install_quiet_services();
    // Static because the services keep its address after this function returns.
    static dropping_host host;
    program_model_services().documents = &host;
    static CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    // A message that isn't empty lets the comparison notice a failed read that cleared it.
    document.SetOpenMessage("before");
    g_document = &document;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CKorvantisDocBase& document = *g_document;
    const settings_snapshot before = snapshot(document);
    // Stays false when the load throws, so an exception and a refusal by return value go through
    // the same check below.
    bool read = false;
    {
        // The inner block destroys the container, the archive and the file before the checks,
        // which therefore also cover what their destruction leaves behind.
        platform::MemFile file(std::vector<uint8_t>(data, data + size));
        file.SetFilePath("fuzz.kv1");
        platform::Archive ar(file, platform::Archive::Mode::load);
        std::unique_ptr<CContainer> container;
        try {
            read = document.LoadFromArchive(ar, container, false);
        } catch (const platform::ArchiveException&) {
        } catch (const platform::FileException&) {
        }
        if (read && container == nullptr) std::abort();
    }
    // These three checks hold for successful and failed reads alike: the state is shared by the
    // whole program and would carry over into the next input.
    if (CDocOb::GetFileVersion() != CDocOb::current_file_version) std::abort();
    if (document.GetRevision() != CDocOb::current_file_version) std::abort();
    if (!CLine2::OldWires().empty()) std::abort();
    if (!read && !(snapshot(document) == before)) std::abort();
    (void)CDocOb::TakeMissingTypeIds();
    if (read) {
        // Put the settings back for the next input.
        document.SetOpenMessage(before.message);
        document.SetAutoPlay(before.auto_play);
        // The getter returns a reference, so the assignment writes into the document itself.
        document.GetExportSettings() = before.exported;
        document.SetSkinDataFlag(before.skin_flag);
        get_document_host().SetAutoReloadSdkModules(before.auto_reload);
        // Comes last, so the flag ends at its earlier value whatever the setters above do to it.
        document.SetModifiedFlag(before.modified);
    }
    return 0;
}
