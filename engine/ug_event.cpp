#include "engine/ug_event.h"

#include "engine/scheduler.h"
#include "engine/uplug.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace kv {

// --- pool ----------------------------------------------------------------------------------------

ug_event_pool::ug_event_pool(int32_t capacity) {
    reserve(capacity);
}

ug_event_pool::~ug_event_pool() {
    take_offered();
    while (blocks_) delete std::exchange(blocks_, blocks_->next);
}

void ug_event_pool::adopt(block* b) noexcept {
    for (int32_t i = 0; i < b->count; ++i) {
        ug_event& e = b->events[static_cast<size_t>(i)];
        e.pool = this;
        e.next = free_;
        free_ = &e;
    }
    free_count_ += b->count;
    b->next = blocks_;
    blocks_ = b;
    const int32_t capacity = capacity_.load(std::memory_order_relaxed) + b->count;
    capacity_.store(capacity, std::memory_order_relaxed);
    low_water_ = capacity < max_capacity ? capacity / 4 : 0;
}

void ug_event_pool::take_offered() noexcept {
    block* b = offered_.exchange(nullptr, std::memory_order_acquire);
    if (!b) return;
    while (b) adopt(std::exchange(b, b->next));
    growth_.store(growth_idle, std::memory_order_release);
}

void ug_event_pool::reserve(int32_t capacity) {
    capacity = std::min(capacity, max_capacity);
    const int32_t have = capacity_.load(std::memory_order_relaxed);
    if (capacity <= have) return;
    auto b = std::make_unique<block>();
    b->count = capacity - have;
    b->events = std::make_unique<ug_event[]>(static_cast<size_t>(b->count));
    adopt(b.release());
}

bool ug_event_pool::offer() {
    int32_t expected = growth_wanted;
    if (!growth_.compare_exchange_strong(expected, growth_offered, std::memory_order_acq_rel)) return false;
    // While the engine runs, only a block offered here changes the capacity, and this is the one
    // answer to the request: the figure read now stays true until the block is taken.
    const int32_t have = capacity_.load(std::memory_order_relaxed);
    const int32_t extra = std::min(have, max_capacity - have);
    if (extra <= 0) return false; // stays "offered": nothing more will come
    auto b = std::make_unique<block>();
    b->count = extra;
    b->events = std::make_unique<ug_event[]>(static_cast<size_t>(extra));
    block* raw = b.release();
    raw->next = offered_.load(std::memory_order_relaxed);
    while (!offered_.compare_exchange_weak(raw->next, raw, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return true;
}

// The inline path's other half: the pool is empty (an offered block may refill it) or at its
// low-water mark (more is asked for, and taken when already offered).
ug_event* ug_event_pool::allocate_when_low(sample_time time, int32_t kind, intptr_t a, intptr_t b,
                                           int64_t value) noexcept {
    if (!free_) take_offered();
    if (!free_ && grows_at_once_) {
        try {
            reserve(2 * capacity_.load(std::memory_order_relaxed));
        } catch (const std::bad_alloc&) {
            // Counted as lost below, as on the engine thread.
        }
    }
    ug_event* e = free_;
    if (!e) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    free_ = e->next;
    --free_count_;
    note_taken();
    // A quarter left: ask for more while there is still room to wait for it.
    if (const int32_t capacity = capacity_.load(std::memory_order_relaxed);
        free_count_ < capacity / 4 && capacity < max_capacity) {
        int32_t idle = growth_idle;
        growth_.compare_exchange_strong(idle, growth_wanted, std::memory_order_acq_rel);
        if (offered_.load(std::memory_order_relaxed)) take_offered();
    }
    fill(e, time, kind, a, b, value);
    return e;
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
    if (at) {
        at->next = e;
    } else {
        events_head_ = e;
        detours_ |= detour_events;
    }
}

void EventProcessor::delete_event(ug_event* e) noexcept {
    unlink_event(e);
    e->pool->release(e);
}

static int32_t plug_index_of(const ug_event* e) noexcept {
    return e->get_connector()->input->index;
}

// A walk over more than this many events of one instant builds the search tree of its plug
// events: thousands of outputs that report at one instant in no order of their plugs (the
// parameter watcher's) otherwise cost a walk each, the square of their number in all.
constexpr int32_t plug_tree_walk = 32;

// The tree is a treap in queue order; its shape only decides the speed, never the order.
static uint64_t tree_priority(const ug_event* e) noexcept {
    auto x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

bool EventProcessor::add_event_in_order(ug_event* e, bool rearm_receiver) noexcept {
    if (!e) return false;
    if (sleeping && rearm_receiver && (flags & UGF_SUSPENDED) == 0) rearm();

    // At one instant, plug events stand in ascending plug-index order ahead of the other events
    // queued for that instant, at most one per connector; their values are all written before the
    // first of them is handled.
    if (e->kind == UET_STAT_CHANGE && plug_tree_ && e->time == plug_tree_time_) {
        // The same place the walk below finds: after the last plug event of the instant whose
        // plug index is at most e's, else ahead of the first.
        const int32_t k = plug_index_of(e);
        ug_event* at = find_in_plug_tree(k);
        if (!at) {
            ug_event* first = plug_tree_;
            while (first->tree_left) first = first->tree_left;
            insert_after(first->prev, e);
        } else {
            insert_after(at, e);
            if (plug_index_of(at) == k && at->b == e->b) {
                // The newer value replaces the older in place, in the tree too: a source that
                // reports twice in an instant would otherwise cost a new tree each time.
                replace_in_plug_tree(at, e);
                ug_event* tree = std::exchange(plug_tree_, nullptr);
                delete_event(at);
                plug_tree_ = tree;
                return true;
            }
        }
        add_to_plug_tree(at, e);
        return true;
    }

    // Almost every event is due at or after the newest queued one, so search from the tail.
    ug_event* found = events_tail_;
    while (found && found->time > e->time) found = found->prev;

    if (e->kind != UET_STAT_CHANGE) {
        // Same-time events keep the order they were added in.
        insert_after(found, e);
        return true;
    }

    // The plug index is looked up only when another plug event shares the instant.
    bool indexed = false;
    int32_t k = 0;
    int32_t walked = 0;
    ug_event* at = found;
    for (; at; at = at->prev, ++walked) {
        if (at->time < e->time) break;
        if (at->kind != UET_STAT_CHANGE) continue;
        if (!indexed) {
            k = plug_index_of(e);
            indexed = true;
        }
        const int32_t ak = plug_index_of(at);
        if (ak > k) continue;
        insert_after(at, e);
        if (ak == k && at->b == e->b) delete_event(at); // the newer value replaces it in place
        if (walked > plug_tree_walk) build_plug_tree(e);
        return true;
    }
    insert_after(at, e);
    if (walked > plug_tree_walk) build_plug_tree(e);
    return true;
}

ug_event* EventProcessor::find_in_plug_tree(int32_t k) const noexcept {
    ug_event* best = nullptr;
    for (ug_event* n = plug_tree_; n;) {
        if (plug_index_of(n) <= k) {
            best = n;
            n = n->tree_right;
        } else {
            n = n->tree_left;
        }
    }
    return best;
}

void EventProcessor::rotate_up(ug_event* x) noexcept {
    ug_event* p = x->tree_up;
    ug_event* g = p->tree_up;
    if (x == p->tree_left) {
        p->tree_left = x->tree_right;
        if (x->tree_right) x->tree_right->tree_up = p;
        x->tree_right = p;
    } else {
        p->tree_right = x->tree_left;
        if (x->tree_left) x->tree_left->tree_up = p;
        x->tree_left = p;
    }
    p->tree_up = x;
    x->tree_up = g;
    if (!g)
        plug_tree_ = x;
    else if (g->tree_left == p)
        g->tree_left = x;
    else
        g->tree_right = x;
}

// e takes old's place in the tree; the shape stays as it was.
void EventProcessor::replace_in_plug_tree(ug_event* old, ug_event* e) noexcept {
    e->tree_left = old->tree_left;
    e->tree_right = old->tree_right;
    e->tree_up = old->tree_up;
    if (e->tree_left) e->tree_left->tree_up = e;
    if (e->tree_right) e->tree_right->tree_up = e;
    if (!e->tree_up)
        plug_tree_ = e;
    else if (e->tree_up->tree_left == old)
        e->tree_up->tree_left = e;
    else
        e->tree_up->tree_right = e;
}

// Puts e into the tree right after `after` in queue order (null: first).
void EventProcessor::add_to_plug_tree(ug_event* after, ug_event* e) noexcept {
    e->tree_left = e->tree_right = e->tree_up = nullptr;
    if (!plug_tree_) {
        plug_tree_ = e;
        return;
    }
    ug_event* n = after ? after->tree_right : plug_tree_;
    if (after && !n) {
        after->tree_right = e;
    } else {
        while (n->tree_left) n = n->tree_left;
        n->tree_left = e;
        after = n;
    }
    e->tree_up = after;
    while (e->tree_up && tree_priority(e) > tree_priority(e->tree_up)) rotate_up(e);
}

// The tree of member's instant, when its plug events stand as the walk leaves them: first, in
// ascending plug-index order. Otherwise (an instant that catch_up merged) there is none.
void EventProcessor::build_plug_tree(ug_event* member) noexcept {
    plug_tree_ = nullptr;
    plug_tree_time_ = member->time;
    ug_event* n = member;
    while (n->prev && n->prev->time == member->time) n = n->prev;
    ug_event* last = nullptr;
    bool others = false;
    for (; n && n->time == member->time; n = n->next) {
        if (n->kind != UET_STAT_CHANGE) {
            others = true;
            continue;
        }
        if (others || (last && plug_index_of(last) > plug_index_of(n))) {
            plug_tree_ = nullptr;
            return;
        }
        add_to_plug_tree(last, n);
        last = n;
    }
}

void EventProcessor::catch_up(sample_time t) noexcept {
    for (ug_event* e = events_head_; e && e->time < t; e = e->next) {
        e->time = t;
        plug_tree_ = nullptr; // an instant may now hold plug events out of order
    }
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
