#pragma once
// What the engine-start benchmarks share: the program's services a document and its engine host
// need, and a device (tests/tools/test_device.h) that opens at once at a fixed rate and period and
// leaves its periods to the benchmark: its run() decides how many the engine thread plays.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "tests/tools/patch_builder.h"
#include "tests/tools/test_device.h"

#include <cstdint>

namespace kv::bench {

class periods_driver : public test::test_device {
  public:
    periods_driver(int32_t rate, int32_t period) : test_device("Periods", "periods", rate, period) {}
};

// Every module type registered, messages kept, embedded files left where they are, for as long as
// this lives.
struct program_services {
    program_services() {
        register_all_modules();
        platform::set_user_services(&ui);
        program_model_services().documents = &documents;
        program_model_services().document_links = &link;
    }
    ~program_services() {
        program_model_services().document_links = nullptr;
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }
    program_services(const program_services&) = delete;
    program_services& operator=(const program_services&) = delete;

    platform::RecordingUserServices ui;
    test::quiet_host documents;
    document_core_link link;
};

} // namespace kv::bench
