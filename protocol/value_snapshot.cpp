/*
 * Builds texts and enumeration lists as snapshots for the engine thread, and gets them back to the
 * thread that deletes them. A snapshot from make_text or make_list goes into the store through
 * adopt, which yields the raw address the engine works with. When the engine lets go, retire sends
 * that address and its serial through the queue, or parks the snapshot on the linked list until
 * flush_retired can. The pair then comes back to release, which erases the owning entry. The
 * enumeration table converts between normalised positions and item values by way of an item index.
 */
#include "protocol/value_snapshot.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kv {

// --- enumeration lists ---------------------------------------------------------------------------

void enum_value_table::assign(std::string_view list) {
    // Clearing keeps the vector's capacity, so room made by reserve still serves the new list.
    values_.clear();
    range_ = parse_enum_range(list, low_, high_);
    count_ = enum_item_count(list);
    // A range needs only its bounds and count, so values_ stays empty.
    if (range_) return;
    int value = -1;
    std::string_view item;
    for (size_t pos = 0; next_enum_item(list, pos, value, item);) values_.push_back(value);
}

int32_t enum_value_table::normalised_to_value(float x) const noexcept {
    const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), 0.0, 1.0);
    // The cap matters at x = 1: with 4 items, 0.5 gives index 2, but 1.0 gives 4, which becomes 3.
    const int32_t index = std::min(static_cast<int32_t>(count_ * clamped), count_ - 1);
    if (range_) return static_cast<int32_t>(int64_t{low_} + index);
    // The size check covers a list whose count exceeds its stored values, as after a trailing
    // comma.
    return index >= 0 && static_cast<size_t>(index) < values_.size() ? values_[static_cast<size_t>(index)]
                                                                     : 0;
}

float enum_value_table::value_to_normalised(int32_t v) const noexcept {
    if (count_ < 2) return 0.0f;
    int64_t index = -1;
    if (range_) {
        if (v >= low_ && v <= high_) index = int64_t{v} - low_;
    } else {
        // When items share a value, the first one's index is used.
        const auto it = std::find(values_.begin(), values_.end(), v);
        if (it != values_.end()) index = it - values_.begin();
    }
    if (index < 0) return 0.0f;
    // Converting back finds the same item: index 1 of 3 gives 0.5, and floor(3 × 0.5) is 1 again.
    return static_cast<float>(static_cast<double>(index) / (count_ - 1));
}

// --- snapshots -----------------------------------------------------------------------------------

namespace {
uint64_t next_snapshot_serial() noexcept {
    static std::atomic<uint64_t> next{1};
    // Relaxed order suffices, since only the uniqueness of the number matters.
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

value_snapshot::value_snapshot() : serial_(next_snapshot_serial()) {}

value_snapshot::~value_snapshot() = default;

std::unique_ptr<value_snapshot> value_snapshot::make_text(std::string_view text, int32_t room) {
    std::unique_ptr<value_snapshot> s(new value_snapshot());
    s->text_.assign(text);
    s->spares_.make(room, text.size());
    return s;
}

std::unique_ptr<value_snapshot> value_snapshot::make_list(std::string_view list) {
    std::unique_ptr<value_snapshot> s(new value_snapshot());
    s->text_.assign(list);
    s->list_.assign(list);
    return s;
}

void spare_buffers::make(int32_t count, size_t bytes) {
    buffers_.resize(static_cast<size_t>(std::max(count, 0)));
    for (std::string& buffer : buffers_) buffer.reserve(bytes);
}

std::string* spare_buffers::take(std::string& storage, size_t needed) noexcept {
    // Looking at the next buffer alone is enough, because make reserved the same room in each.
    if (taken_ >= buffers_.size() || buffers_[taken_].capacity() < needed) return nullptr;
    // Swapping two strings exchanges their buffers; nothing is allocated or freed here.
    std::string& slot = buffers_[taken_++];
    // The slot now holds the old buffer; taken_ has moved past it, so it is not handed out again.
    storage.swap(slot);
    return &slot;
}
// --- the store -----------------------------------------------------------------------------------

snapshot_store::snapshot_store() = default;

snapshot_store::~snapshot_store() = default;

value_snapshot* snapshot_store::adopt(std::unique_ptr<value_snapshot> snapshot) {
    value_snapshot* raw = snapshot.get();
    if (!raw) return nullptr;
    owned_.emplace(raw, std::move(snapshot));
    return raw;
}

bool snapshot_store::release(intptr_t address, uint64_t serial) noexcept {
    // The address serves only as a lookup key and is not dereferenced, as its snapshot may already
    // be deleted.
    const auto it = owned_.find(reinterpret_cast<const value_snapshot*>(address));
    // A new snapshot can be allocated at a deleted one's address; the serial tells them apart.
    if (it == owned_.end() || it->second->serial() != serial) return false;
    owned_.erase(it);
    return true;
}

void snapshot_store::discard(value_snapshot* snapshot) noexcept {
    if (snapshot) release(reinterpret_cast<intptr_t>(snapshot), snapshot->serial());
}

void snapshot_store::set_room(int32_t parameter_handle, int32_t storages) {
    room_[parameter_handle] = std::max(storages, 0);
}

int32_t snapshot_store::room(int32_t parameter_handle) const noexcept {
    const auto it = room_.find(parameter_handle);
    return it == room_.end() ? default_room : it->second;
}

namespace {
bool send_free(const value_snapshot* snapshot, lock_free_fifo& queue, int32_t handle) noexcept {
    my_msg_que_output_stream s(queue, handle, msg_free);
    write_free(s, snapshot, snapshot->serial());
    return s.send();
}
} // namespace

// A snapshot must be retired only once, since its single next_retired_ link can hold just one
// place in the list.
void snapshot_store::retire(value_snapshot* snapshot, lock_free_fifo& queue, int32_t handle) noexcept {
    if (!snapshot) return;
    // Older returns go first, so that a full queue cannot overtake them forever.
    if (retired_count_ == 0 && send_free(snapshot, queue, handle)) return;
    if (retired_last_)
        retired_last_->next_retired_ = snapshot;
    else
        retired_first_ = snapshot;
    retired_last_ = snapshot;
    ++retired_count_;
    flush_retired(queue, handle);
}

int32_t snapshot_store::flush_retired(lock_free_fifo& queue, int32_t handle) noexcept {
    while (retired_first_) {
        // Read before the send: once sent, the editor may delete it at any moment.
        value_snapshot* next = retired_first_->next_retired_;
        // A failed send leaves this snapshot at the head, so the next flush starts with it.
        if (!send_free(retired_first_, queue, handle)) break;
        retired_first_ = next;
        // Without this reset, the next retire would write its link into a snapshot already sent
        // back.
        if (!next) retired_last_ = nullptr;
        --retired_count_;
    }
    return retired_count_;
}

} // namespace kv
