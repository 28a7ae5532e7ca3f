#include "engine/ug_event.h"

#include "engine/scheduler.h"
#include "engine/uplug.h"

#include <algorithm>
#include <cassert>

namespace kv {

// --- pool ----------------------------------------------------------------------------------------

ug_event_pool::ug_event_pool(int32_t capacity) {
    reserve(capacity);
}

ug_event_pool::~ug_event_pool() = default;

void ug_event_pool::reserve(int32_t capacity) {
    if (capacity <= capacity_) return;
    const int32_t extra = capacity - capacity_;
    auto chunk = std::make_unique<ug_event[]>(static_cast<size_t>(extra));
    for (int32_t i = 0; i < extra; ++i) {
        chunk[i].pool = this;
        chunk[i].next = free_;
        free_ = &chunk[i];
    }
    chunks_.push_back(std::move(chunk));
    capacity_ = capacity;
}

ug_event* ug_event_pool::allocate(sample_time time, int32_t kind, intptr_t a, intptr_t b,
                                  int64_t value) noexcept {
    ug_event* e = free_;
    if (!e) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    free_ = e->next;
    ++in_use_;
    *e = ug_event{};
    e->time = time;
    e->kind = kind;
    e->a = a;
    e->b = b;
    e->value = value;
    e->pool = this;
    return e;
}

void ug_event_pool::release(ug_event* e) noexcept {
    if (!e) return;
    if (e->payload) {
        e->payload->release();
        e->payload = nullptr;
    }
    e->prev = nullptr;
    e->next = free_;
    free_ = e;
    --in_use_;
}

// --- event list ----------------------------------------------------------------------------------

EventProcessor::~EventProcessor() {
    delete_all_events();
}

void EventProcessor::rearm() noexcept {
    sleeping = false;
}
void EventProcessor::process_block(int32_t) noexcept {}
void EventProcessor::handle_internal_event(int32_t, int32_t) noexcept {}
void EventProcessor::handle_event(ug_event*) noexcept {}

ug_event* EventProcessor::make_event(sample_time time, int32_t kind, intptr_t a, intptr_t b,
                                     int64_t value) const noexcept {
    assert(master && "an event receiver needs its scheduler");
    if (!master) return nullptr;
    return master->event_pool().allocate(time, kind, a, b, value);
}

int32_t EventProcessor::event_count() const noexcept {
    int32_t n = 0;
    for (ug_event* e = events_head_; e; e = e->next) ++n;
    return n;
}

void EventProcessor::insert_after(ug_event* at, ug_event* e) noexcept {
    e->prev = at;
    e->next = at ? at->next : events_head_;
    if (e->next)
        e->next->prev = e;
    else
        events_tail_ = e;
    if (at)
        at->next = e;
    else
        events_head_ = e;
}

void EventProcessor::unlink_event(ug_event* e) noexcept {
    if (e->prev)
        e->prev->next = e->next;
    else
        events_head_ = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        events_tail_ = e->prev;
    e->prev = e->next = nullptr;
}

void EventProcessor::delete_event(ug_event* e) noexcept {
    unlink_event(e);
    e->pool->release(e);
}

static int32_t plug_index_of(const ug_event* e) noexcept {
    return e->get_connector()->input->index;
}

bool EventProcessor::add_event(ug_event* e, bool rearm_receiver) noexcept {
    if (!e) return false;
    if (sleeping && rearm_receiver && (flags & UGF_SUSPENDED) == 0) rearm();

    // Almost every event is due at or after the newest queued one, so search from the tail.
    ug_event* found = events_tail_;
    while (found && found->time > e->time) found = found->prev;

    if (e->kind != UET_STAT_CHANGE) {
        // Same-time events keep the order they were added in.
        insert_after(found, e);
        return true;
    }

    // At one instant, plug events stand in ascending plug-index order ahead of the other events
    // queued for that instant, at most one per connector; their values are all written before the
    // first of them is handled.
    const int32_t k = plug_index_of(e);
    for (ug_event* at = found; at; at = at->prev) {
        if (at->time < e->time) {
            insert_after(at, e);
            return true;
        }
        if (at->kind != UET_STAT_CHANGE) continue;
        const int32_t ak = plug_index_of(at);
        if (ak > k) continue;
        insert_after(at, e);
        if (ak == k && at->b == e->b) delete_event(at); // the newer value replaces it in place
        return true;
    }
    insert_after(nullptr, e);
    return true;
}

void EventProcessor::catch_up(sample_time t) noexcept {
    for (ug_event* e = events_head_; e && e->time < t; e = e->next) e->time = t;
    clock = t;
}

void EventProcessor::delete_all_events() noexcept {
    while (events_head_) delete_event(events_head_);
}

void EventProcessor::remove_events_for_connector(const connector* c) noexcept {
    for (ug_event* e = events_head_; e;) {
        ug_event* next = e->next;
        if (e->kind == UET_STAT_CHANGE && e->get_connector() == c) delete_event(e);
        e = next;
    }
}

void EventProcessor::prune_stale_plug_events(const connector* c) noexcept {
    const sample_time block_start = master ? master->block_start : 0;
    bool kept = false;
    for (ug_event* e = events_tail_; e;) {
        ug_event* prev = e->prev;
        if (e->kind == UET_STAT_CHANGE && e->get_connector() == c && e->time < block_start) {
            if (kept) delete_event(e);
            kept = true;
        }
        e = prev;
    }
}

int32_t EventProcessor::get_block_position() const noexcept {
    return master ? static_cast<int32_t>(clock - master->block_start) : 0;
}

} // namespace kv
