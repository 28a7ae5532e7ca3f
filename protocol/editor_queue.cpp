/*
 * Ties the waiting ring to its snapshot store and calls the owner whenever publish() returns true,
 * which includes a commit with nothing written.
 */
#include "protocol/editor_queue.h"

#include "protocol/value_snapshot.h"

namespace kv {

ui_to_dsp_que::ui_to_dsp_que(queue_commit_listener* owner, platform::Clock& clock)
    : lock_free_fifo(queue_size, &clock), owner_(owner), store_(std::make_unique<snapshot_store>()) {}

ui_to_dsp_que::~ui_to_dsp_que() = default;

bool ui_to_dsp_que::commit() {
    const bool published = publish();
    if (published && owner_) owner_->on_queue_commit();
    return published;
}

} // namespace kv
