#pragma once
// Gives the editor-to-engine queue of the one engine a test runs to every editor object, for as
// long as the link lives: it stands in the program's services in place of the application's
// link, and the link it replaced is put back when it goes.

#include "model/base/model_services.h"
#include "model/patches/patch_manager.h"
#include "protocol/lock_free_fifo.h"

namespace kv::test {

class engine_queue_link final : public patch_engine_link {
  public:
    explicit engine_queue_link(lock_free_fifo& queue)
        : queue_(queue), replaced_(program_model_services().patch_engines) {
        program_model_services().patch_engines = this;
    }
    ~engine_queue_link() override { program_model_services().patch_engines = replaced_; }
    engine_queue_link(const engine_queue_link&) = delete;
    engine_queue_link& operator=(const engine_queue_link&) = delete;

    lock_free_fifo* GetUiToDspQueue(int32_t /*handle*/) override { return &queue_; }

  private:
    lock_free_fifo& queue_;
    patch_engine_link* replaced_;
};

} // namespace kv::test
