#pragma once
// Set-up shared by the fuzz targets that open documents (they link kv_editors): every module
// family registered, quiet message boxes, embedded files dropped, and one new document to read into.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "tests/fuzz/fuzz_setup.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace kv::test {

// Embedded files are dropped: fuzzing never writes to the disk.
class dropping_host : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// Call from LLVMFuzzerInitialize; the document lives for the whole run.
inline CKorvantisDocBase& open_fuzz_document() {
    register_all_modules();
    register_container_module(ModuleFactory::Instance());
    register_document_classes();
    install_quiet_services();
    static dropping_host host;
    program_model_services().documents = &host;
    static CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    return document;
}

} // namespace kv::test
