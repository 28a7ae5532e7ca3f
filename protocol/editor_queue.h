#pragma once
// The editor-to-engine queue, apart from the rings (protocol/lock_free_fifo.h) because it owns the
// store of the snapshots whose addresses travel through it (protocol/value_snapshot.h), and the
// store sends its returns through a ring.

#include <cstdint>
#include <memory>

#include "platform/framework/clock.h"
#include "protocol/codec.h"
#include "protocol/lock_free_fifo.h"

namespace kv {

// Editor-to-engine queue, owned by the engine scheduler: written on the GUI thread, which waits
// up to frame_wait_ms per frame when it is full; each published frame tells the owner
// (the scheduler), which wakes the engine or drains at once. It keeps the store of the snapshots
// sent through it (protocol/value_snapshot.h), which lives exactly as long as the engine.
class ui_to_dsp_que final : public lock_free_fifo {
  public:
    static constexpr int32_t queue_size = 16384;
    explicit ui_to_dsp_que(queue_commit_listener* owner, platform::Clock& clock = platform::current_clock());
    ~ui_to_dsp_que() override;
    bool commit() override;
    snapshot_store* snapshots() noexcept override { return store_.get(); }

  private:
    queue_commit_listener* const owner_;
    std::unique_ptr<snapshot_store> store_;
};

static_assert(16 + sdk_max_bytes < dsp_to_ui_que::queue_size &&
                  16 + sdk_max_bytes < ui_to_dsp_que::queue_size,
              "an sdk frame of the largest size fits both queues");

} // namespace kv
