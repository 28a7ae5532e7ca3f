#include "engine/scheduler.h"

#include "common/helpers.h"
#include "engine/kv_exception.h"
#include "engine/ug_base.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace kv {

const char* KvException::what() const noexcept {
    if (text_) return text_->c_str();
    switch (code_) {
    case feedback_path:
        return "feedback path in the engine graph";
    case nested_note_allocators:
        return "note-allocating module inside a container that holds one";
    default:
        return "engine graph error";
    }
}

KvAudioMaster::KvAudioMaster(engine_host* app, int32_t event_capacity)
    : EventProcessor(this), pool_(event_capacity), app_(app), editor_queue_(this) {
    if (app_) register_target(this, app_->get_handle());
}

KvAudioMaster::~KvAudioMaster() {
    // Events go back to the pool, which is a member and goes before the base's list.
    if (io_manager_) io_manager_->delete_all_events();
    io_manager_.reset();
    delete_all_events();
}

// --- block size ----------------------------------------------------------------------------------

int32_t KvAudioMaster::block_size_for(int32_t n) noexcept {
    if (n < 1) return 0;
    const int32_t base = engine_base_block();
    if (n < base) return n;
    // The smallest block of at least 96 samples that divides the buffer.
    const int32_t q = n / base;
    int32_t best = n;
    for (int32_t d = q; d >= 1; --d) {
        if (n % d == 0) {
            best = n / d;
            break;
        }
    }
    // A block below 96 that divides the buffer wins when it lies closer to 96, never below 30.
    const int32_t lim = std::max(2 * base - best, 30);
    const int32_t m = n / lim;
    for (int32_t d = q + 1; d < m; ++d) {
        if (n % d == 0) {
            best = n / d;
            break;
        }
    }
    return best;
}

bool KvAudioMaster::choose_block_size(int32_t buffer_samples) noexcept {
    const int32_t block = block_size_for(buffer_samples);
    if (block < 1) return false;
    block_size_ = block;
    return true;
}

// --- running -------------------------------------------------------------------------------------

void KvAudioMaster::set_io_manager(std::unique_ptr<engine_io_manager> manager) noexcept {
    io_manager_ = std::move(manager);
    if (io_manager_) io_manager_->master = this;
}

void KvAudioMaster::attach_container(ug_base* container) {
    clock = 0;
    block_start = 0;
    piece_end = 0;
    span_start = 0;
    run_list_head_ = nullptr;
    clear_groups();
    running_module_ = nullptr;
    next_to_run_ = nullptr;
    next_moved_ = false;
    walk_order_stale_ = true;
    walk_length_ = 0;
    joins_while_opening_ = 0;
    service_pending = false;
    stop_requested = false;
    messages_pending = false;
    master = this;
    // Messages committed between the launch and now wait in the queue, and requests made
    // before the run still stand: serve them at the first span. A stale stop does not.
    if (!editor_queue_.empty()) messages_pending = true;
    if (messages_pending.load() || app_callback_requested.load() || restart_requested.load())
        service_pending = true;
    container->master = this;
    // Opening may allocate: the group table takes the orders that open here.
    groups_may_grow_ = true;
    try {
        container->open();
    } catch (...) {
        // A module's open may throw (no memory, a file it cannot use); the caller reports it, and
        // the group table must not stay open to growth on the audio path.
        groups_may_grow_ = false;
        throw;
    }
    groups_may_grow_ = false;
    // Room for every module that joined while opening: voices that start later bring back modules
    // that joined then and left. Without the room the links alone are walked.
    try {
        walk_order_.assign(joins_while_opening_ + walk_lookahead, nullptr);
    } catch (const std::bad_alloc&) {
        walk_order_.clear();
    }
    if (io_manager_) {
        io_manager_->master = this;
        io_manager_->delete_all_events();
    }
}

void KvAudioMaster::run(ug_base* container) noexcept {
    // The thread runs nothing but the engine from here on: modules that run between blocks
    // (opening, device jobs) compute in the same mode as inside them.
    platform::flush_denormals();
    running = true;
    started = true;
    send_refresh();
    try {
        attach_container(container);
        if (io_manager_) io_manager_->run_loop();
    } catch (const std::exception& e) {
        message_box("Sound engine stopped: ", e.what(), 0);
        run_failed = true;
    } catch (...) {
        // Opening modules and the device loop may throw anything; the engine thread must not
        // unwind past its start, so the engine stops and says so.
        message_box("Sound engine stopped.", 0);
        run_failed = true;
    }
    prepared = false;
    if (io_manager_) io_manager_->stop();
    try {
        container->close();
    } catch (...) {
        // A module that fails to close has nothing left to run.
    }
    running = false;
    send_refresh();
}

void KvAudioMaster::request_stop() noexcept {
    if (io_manager_ && io_manager_->has_playing_live_output()) {
        io_manager_->stop_live_output();
        return;
    }
    stop_requested = true;
    service_pending = true;
}

void KvAudioMaster::fail_run() noexcept {
    run_failed = true;
    request_stop();
}

void KvAudioMaster::request_app_callback() noexcept {
    app_callback_requested = true;
    service_pending = true;
}

void KvAudioMaster::request_restart() noexcept {
    restart_requested = true;
    service_pending = true;
}

void KvAudioMaster::process_span(int32_t n) noexcept {
    if (n < 1) return;
    const platform::audio_thread_scope audio;
    if (service_pending.load()) service_requests();
    span_start = clock;
    sample_time boundary = block_start + block_size_;
    while (n > 0) {
        if (clock == boundary) {
            // The device manager's jobs are due at block boundaries only.
            for (ug_event* e = first_event(); e && e->time <= clock; e = first_event()) {
                unlink_event(e);
                handle_event(e);
                e->pool->release(e);
            }
            block_start = boundary;
            boundary += block_size_;
        }
        const int32_t d = static_cast<int32_t>(std::min<sample_time>(n, boundary - clock));
        piece_end = clock + d;
        run_modules(d);
        clock += d;
        n -= d;
    }
    report_event_pool();
    progress.fetch_add(1, std::memory_order_relaxed);
}

void KvAudioMaster::report_event_pool() noexcept {
    // A request for more events goes out once per low point; the host answers with a block.
    if (!pool_.grow_wanted())
        growth_reported_ = false;
    else if (!growth_reported_)
        growth_reported_ = post_to_editor(handle, msg_evts);
    // Losses go out when they grow, at most about once a second of sound.
    const int64_t dropped = pool_.dropped();
    if (dropped != drops_reported_ && clock >= next_drop_report_ && post_to_editor(handle, msg_evts)) {
        drops_reported_ = dropped;
        next_drop_report_ = clock + static_cast<sample_time>(std::max(sample_rate_, 1.0f));
    }
}

int64_t KvAudioMaster::performance_counter() noexcept {
    return platform::now_ns() / 100;
}

namespace {
// The run list is a chain of separately allocated modules that the processor cannot foresee.
// Every block a module reads the first cache line of its object (links, clock, whether the turn
// is plain, routine, lane group) and, in its routine, the line where its class's own fields begin,
// the fifth (the base's fields end in it). Asking for those two lines of the module after the next one while
// this one runs hides most of the wait in long lists (the next one's were asked for a step
// earlier). The lines between hold what only settling and building read; asking for them too
// cost more than it saved. Always inlined: a function that only prefetches counts as one without
// effects, whose calls the compiler drops.
[[gnu::always_inline]] inline void prefetch_module(const ug_base* m) noexcept {
    // Past the list's end the lines asked for lie at address 0, which is harmless: a prefetch
    // never faults. The addresses are formed as integers, as no pointer may be offset from null.
    const auto at = reinterpret_cast<uintptr_t>(m);
    __builtin_prefetch(reinterpret_cast<const void*>(at));
    __builtin_prefetch(reinterpret_cast<const void*>(at + 256));
}

[[gnu::always_inline]] inline void prefetch_after(const ug_base* next) noexcept {
    if (next != nullptr) prefetch_module(next->run_next);
}

// What run_one leaves to a call of its own: a module with queued events, one whose class runs
// its own block loop, and a module of a lane group. A module of a lane group runs with the first of
// its group that the list reaches; when its own turn comes its clock is already at the piece's end,
// and a metered piece charges it nothing.
[[gnu::noinline]] void run_detour(ug_base* m, int32_t pos, int32_t d, sample_time piece_end) noexcept {
    if (m->lanes == nullptr)
        m->run_block(pos, d);
    else if (m->clock < piece_end)
        m->lanes->run(m, d);
}

// A plain turn (EventProcessor::plain_turn) is the call of the routine's plain function and the
// clock, as ug_base::run_block runs it; the test of one byte keeps the rest, and the registers it
// needs, out of the walk's loop.
// The piece's end is read only on the detour: held for the whole walk, it was read again after
// every module's call.
[[gnu::always_inline]] inline void run_one(ug_base* m, int32_t pos, int32_t d,
                                           const sample_time& piece_end) noexcept {
    if (m->plain_turn()) [[likely]] {
        const sample_time end = m->clock + d;
        m->sub_process.plain()(m, pos, d);
        m->clock = end;
    } else {
        run_detour(m, pos, d, piece_end);
    }
}
} // namespace

// CPU metering. Reading the clock costs more than running a small module for a block, so the
// modules are timed only in some pieces: the first piece of every window, then one piece after
// every few (a gap drawn at random around metering_stride, so that a module whose work comes
// every n-th block is not always caught on, or always off, its busy block). A metered piece
// reads the clock once per module boundary, each module's end being the next one's start, and
// charges each module its time in that piece times the pieces it stands for: itself and the
// unmetered ones since the last metered piece. The figures of a window are thus an estimate
// whose average is the true time, while most pieces run without any clock reading at all. No
// piece goes uncounted: the piece that should close a window is metered when the last one
// suggests it will reach the window's end, and when a window ends on an unmetered piece it
// stays open for one more piece, which is then metered and carries the rest.
void KvAudioMaster::run_modules(int32_t d) noexcept {
    const bool metering = metering_state.load(std::memory_order_relaxed) == 0;
    // Every module's piece starts at the same offset into the engine block.
    const auto pos = static_cast<int32_t>(clock - block_start);
    bool metered = false;
    if (metering) {
        ++pieces_to_charge_;
        metered = --pieces_to_metered_ <= 0 || last_piece_end_ + last_metered_length_ > window_end_;
    }
    if (metered) {
        const int64_t unmetered = pieces_to_charge_ - 1;
        const int64_t start = performance_counter();
        // What stands for the unmetered pieces never exceeds the time that has passed in the
        // window, so a window is never charged more than its length: a metered piece that was
        // interrupted (the thread preempted, a page fault) is not multiplied into more time than
        // there was. The bound only bites when the engine is busy nearly all the time, where it
        // can trim the figures of very uneven modules a little.
        int64_t budget = std::max<int64_t>(start - window_start_ - charged_in_window_, 0);
        int64_t before = start;
        for (ug_base* m = run_list_head_; m;) {
            running_module_ = m;
            // Read before the call; a module that leaves the list (or puts others in) while it runs
            // pins and moves the one taken next (pin_next_to_run).
            ug_base* next = m->run_next;
            prefetch_after(next);
            run_one(m, pos, d, piece_end);
            const int64_t after = performance_counter();
            const int64_t spent = after - before;
            const int64_t extra = std::min(spent * unmetered, budget);
            budget -= extra;
            m->cpu_ticks += static_cast<uint32_t>(spent + extra);
            charged_in_window_ += spent + extra;
            before = after;
            if (next_moved_) [[unlikely]] {
                next = next_to_run_;
                next_moved_ = false;
            }
            m = next;
        }
        last_metered_length_ = before - start;
        pieces_to_charge_ = 0;
        pieces_to_metered_ = next_metering_gap();
    } else if (walk_order_stale_) {
        // A join or a leave marks the array stale again, also one during this walk.
        walk_order_stale_ = false;
        walk_length_ = walk_links(run_list_head_, pos, d, true);
        if (walk_length_ + walk_lookahead <= walk_order_.size())
            std::fill_n(walk_order_.begin() + static_cast<ptrdiff_t>(walk_length_), walk_lookahead, nullptr);
        else
            walk_order_stale_ = true;
    } else {
        ug_base* const* at = walk_order_.data();
        ug_base* const* const end = at + walk_length_;
        for (; at != end; ++at) {
            ug_base* m = *at;
            // The addresses ahead are known at once, so asking for their lines costs no wait.
            prefetch_module(at[walk_lookahead]);
            running_module_ = m;
            run_one(m, pos, d, piece_end);
            if (next_moved_) [[unlikely]] {
                // The array no longer tells what follows: the links do, from the module they
                // had next when the change came.
                next_moved_ = false;
                walk_links(next_to_run_, pos, d, false);
                break;
            }
        }
    }
    running_module_ = nullptr;

    const int16_t state = metering_state.load(std::memory_order_acquire);
    if (state == 1) return;
    const int64_t now = performance_counter();
    last_piece_end_ = now;
    if (state == 0) {
        if (now > window_end_) {
            if (pieces_to_charge_ > 0) {
                pieces_to_metered_ = 0; // the next piece is metered and closes the window
                return;
            }
            last_window_ticks.store(now - window_start_, std::memory_order_relaxed);
            metering_state.store(1, std::memory_order_release);
            post_to_editor(handle, msg_cpu);
        }
    } else {
        window_start_ = now;
        window_end_ = now + metering_window_ticks;
        charged_in_window_ = 0;
        pieces_to_charge_ = 0;
        pieces_to_metered_ = 0;
        metering_state.store(0, std::memory_order_release);
    }
}

size_t KvAudioMaster::walk_links(ug_base* m, int32_t pos, int32_t d, bool record) noexcept {
    size_t count = 0;
    const size_t room = walk_order_.size() > walk_lookahead ? walk_order_.size() - walk_lookahead : 0;
    while (m) {
        if (record && count < room) walk_order_[count] = m;
        ++count;
        running_module_ = m;
        ug_base* next = m->run_next;
        prefetch_after(next);
        run_one(m, pos, d, piece_end);
        if (next_moved_) [[unlikely]] {
            next = next_to_run_;
            next_moved_ = false;
        }
        m = next;
    }
    return count;
}

int32_t KvAudioMaster::next_metering_gap() noexcept {
    // xorshift32: cheap, and any sequence that does not follow the blocks will do.
    uint32_t x = metering_random_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    metering_random_ = x;
    return metering_stride / 2 + static_cast<int32_t>(x % static_cast<uint32_t>(metering_stride + 1));
}

// --- run list ------------------------------------------------------------------------------------

bool KvAudioMaster::is_in_run_list(const ug_base* m) const noexcept {
    return m->run_prev != nullptr || run_list_head_ == m;
}

void KvAudioMaster::clear_groups() noexcept {
    std::fill(group_tail_.begin(), group_tail_.end(), nullptr);
    std::fill(group_bits_.begin(), group_bits_.end(), 0);
    top_group_word_ = 0;
    untracked_ = 0;
}

bool KvAudioMaster::order_slot(int32_t order, size_t& slot) {
    const int64_t at = static_cast<int64_t>(order) - lowest_order_;
    if (at >= 0 && at < static_cast<int64_t>(group_tail_.size())) {
        slot = static_cast<size_t>(at);
        return true;
    }
    if (!groups_may_grow_) return false;
    // Orders are depths in the graph: a table as long as the deepest path.
    constexpr int64_t most_orders = int64_t{1} << 22;
    const auto old_span = static_cast<int64_t>(group_tail_.size());
    int64_t low = group_tail_.empty() ? order : std::min<int64_t>(order, lowest_order_);
    int64_t high = group_tail_.empty() ? order : std::max<int64_t>(order, lowest_order_ + old_span - 1);
    if (high - low + 1 > most_orders) return false;
    // Modules open in the order of their voice, one order after another: the table grows by half
    // again on the side it grew on, so that it is copied a few times instead of once for every
    // few orders.
    const int64_t room = std::min(old_span / 2, most_orders - (high - low + 1));
    if (!group_tail_.empty() && order < lowest_order_)
        low = std::max<int64_t>(low - room, std::numeric_limits<int32_t>::min());
    else if (!group_tail_.empty())
        high += room;
    const int64_t span = (high - low + 64) / 64 * 64;
    std::vector<ug_base*> tails(static_cast<size_t>(span), nullptr);
    for (size_t i = 0; i < group_tail_.size(); ++i)
        tails[static_cast<size_t>(lowest_order_ - low) + i] = group_tail_[i];
    std::vector<uint64_t> bits(static_cast<size_t>(span / 64), 0);
    top_group_word_ = 0;
    for (size_t i = 0; i < tails.size(); ++i) {
        if (!tails[i]) continue;
        bits[i / 64] |= uint64_t{1} << (i % 64);
        top_group_word_ = i / 64 + 1;
    }
    group_tail_ = std::move(tails);
    group_bits_ = std::move(bits);
    lowest_order_ = static_cast<int32_t>(low);
    slot = static_cast<size_t>(order - low);
    return true;
}

ug_base* KvAudioMaster::last_of_order_at_least(size_t slot) const noexcept {
    size_t w = slot / 64;
    if (w >= top_group_word_) return nullptr;
    uint64_t word = group_bits_[w] & (~uint64_t{0} << (slot % 64));
    for (;;) {
        if (word != 0) return group_tail_[w * 64 + static_cast<size_t>(std::countr_zero(word))];
        if (++w >= top_group_word_) return nullptr;
        word = group_bits_[w];
    }
}

void KvAudioMaster::pin_next_to_run() noexcept {
    if (running_module_ == nullptr || next_moved_) return;
    next_to_run_ = running_module_->run_next;
    next_moved_ = true;
}

void KvAudioMaster::insert_in_run_list(ug_base* m) noexcept {
    if (is_in_run_list(m)) return;
    pin_next_to_run();
    walk_order_stale_ = true;
    if (groups_may_grow_) ++joins_while_opening_;
    // The list stands in descending order: m goes behind every module of its order or above.
    size_t slot = 0;
    bool tracked = false;
    try {
        tracked = order_slot(m->sort_order, slot);
    } catch (const std::bad_alloc&) { // the table could not grow: the walk below still orders m rightly
        tracked = false;
    }
    ug_base* prev = nullptr;
    ug_base* at = run_list_head_;
    if (tracked && untracked_ == 0) {
        prev = last_of_order_at_least(slot);
        at = prev ? prev->run_next : run_list_head_;
    } else {
        while (at && at->sort_order >= m->sort_order) {
            prev = at;
            at = at->run_next;
        }
    }
    m->run_prev = prev;
    m->run_next = at;
    if (at) at->run_prev = m;
    if (prev)
        prev->run_next = m;
    else
        run_list_head_ = m;
    if (tracked) {
        group_tail_[slot] = m;
        group_bits_[slot / 64] |= uint64_t{1} << (slot % 64);
        top_group_word_ = std::max(top_group_word_, slot / 64 + 1);
    } else {
        ++untracked_;
    }

    // A module ahead of the running one counts as done for this piece; one behind it runs in it.
    const bool ahead = running_module_ && m->sort_order > running_module_->sort_order;
    m->catch_up(ahead ? piece_end : clock);
    if (running_module_ && !ahead && at == next_to_run_) next_to_run_ = m;
}

void KvAudioMaster::remove_from_run_list(ug_base* m) noexcept {
    if (!is_in_run_list(m)) return;
    pin_next_to_run();
    walk_order_stale_ = true;
    const int64_t at = static_cast<int64_t>(m->sort_order) - lowest_order_;
    if (at >= 0 && at < static_cast<int64_t>(group_tail_.size())) {
        const auto slot = static_cast<size_t>(at);
        if (group_tail_[slot] == m) {
            ug_base* before = m->run_prev;
            if (before && before->sort_order == m->sort_order) {
                group_tail_[slot] = before;
            } else {
                group_tail_[slot] = nullptr;
                group_bits_[slot / 64] &= ~(uint64_t{1} << (slot % 64));
            }
        }
    } else if (untracked_ > 0) {
        --untracked_;
    }
    if (running_module_ && m == next_to_run_) next_to_run_ = m->run_next;
    if (m->run_prev)
        m->run_prev->run_next = m->run_next;
    else
        run_list_head_ = m->run_next;
    if (m->run_next) m->run_next->run_prev = m->run_prev;
    m->run_prev = m->run_next = nullptr;
}

void KvAudioMaster::requeue_if_sleeping(ug_base* m) noexcept {
    if (m->sleeping) insert_in_run_list(m);
}

// --- messages ------------------------------------------------------------------------------------

void KvAudioMaster::register_target(dsp_msg_target* target, int32_t target_handle) {
    target->handle = target_handle;
    if (!targets_.empty() && target_handle <= targets_.back().handle) targets_sorted_ = false;
    targets_.push_back({target_handle, targets_joined_++, target});
    unsorted_index_.try_emplace(target_handle, target);
}

void KvAudioMaster::sort_targets() const noexcept {
    if (targets_sorted_) return;
    // In place: neither the sort nor the erase allocates.
    std::sort(targets_.begin(), targets_.end(), [](const target_entry& a, const target_entry& b) {
        return a.handle != b.handle ? a.handle < b.handle : a.joined < b.joined;
    });
    targets_.erase(
        std::unique(targets_.begin(), targets_.end(),
                    [](const target_entry& a, const target_entry& b) { return a.handle == b.handle; }),
        targets_.end());
    targets_sorted_ = true;
}

dsp_msg_target* KvAudioMaster::find_target(int32_t target_handle) const noexcept {
    if (!targets_sorted_) {
        const auto found = unsorted_index_.find(target_handle);
        return found == unsorted_index_.end() ? nullptr : found->second;
    }
    const auto by_handle = [](const target_entry& e, int32_t h) { return e.handle < h; };
    const auto it = std::lower_bound(targets_.begin(), targets_.end(), target_handle, by_handle);
    return it == targets_.end() || it->handle != target_handle ? nullptr : it->target;
}

void KvAudioMaster::on_queue_commit() {
    if (launched.load() || running.load()) {
        messages_pending = true;
        service_pending = true;
    } else if (prepared.load()) {
        drain_ui_queue();
    }
}

void KvAudioMaster::drain_ui_queue() {
    drain_ui_to_dsp(editor_queue_, [this](int32_t h) { return find_target(h); });
}

void KvAudioMaster::service_requests() noexcept {
    service_pending = false;
    if (messages_pending.exchange(false)) {
        try {
            drain_ui_queue();
        } catch (...) {
            // A receiver that failed has read what it could; the drain resumes at the next frame.
        }
    }
    if (app_callback_requested.exchange(false) && app_) app_->on_engine_callback();
    if (restart_requested.load()) post_to_editor(handle, msg_rest);
}

void KvAudioMaster::send_notify(ug_base* module, int32_t code, int32_t value) {
    notify_payload payload;
    payload.stamp_ms = static_cast<int32_t>(platform::now_ms()); // the editor's clock, wrapping
    payload.module = reinterpret_cast<intptr_t>(module);
    payload.code = code;
    payload.value = value;
    my_msg_que_output_stream s(editor_queue_, module->handle, msg_noti);
    write_notify(s, payload);
    s.send();
}

void KvAudioMaster::on_gui_notify(ug_base* receiver, my_input_stream& stream) noexcept {
    notify_payload payload;
    if (!read_notify(stream, payload)) return;
    // The handle names a module, which its voice copies share; the payload says which of them is
    // meant. One naming anything else is not trusted (it is compared, never followed).
    ug_base* target = receiver;
    while (target && payload.module != reinterpret_cast<intptr_t>(target)) target = target->clones;
    if (!target) return;
    receiver = target;
    const int32_t stamp = payload.stamp_ms, code = payload.code, value = payload.value;
    if (!running.load()) {
        receiver->handle_internal_event(code, value);
        return;
    }
    if (receiver->flags & UGF_SUSPENDED) {
        // A suspended module runs no event before its voice's next note, while the other voices
        // play on, and the first voice's copy passes edits of unwired inputs to them all: the
        // notice takes effect now.
        receiver->catch_up(clock);
        receiver->handle_internal_event(code, value);
        return;
    }
    sample_time t = clock;
    if (io_manager_ && io_manager_->has_realtime_reference()) {
        // Milliseconds since the device started, from a 32-bit stamp that may have wrapped.
        const auto base = static_cast<int32_t>(io_manager_->get_time_base());
        const int64_t ms = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(stamp) -
                                                                     static_cast<uint32_t>(base))) +
                           io_manager_->get_latency();
        const auto rate = static_cast<int64_t>(sample_rate_);
        // Never in the past, never more than a second ahead.
        t = std::clamp<sample_time>(ms_to_samples(ms, rate), clock, clock + rate);
    }
    receiver->add_event(make_event(t, UET_UI_NOTIFY, code, 0, value), true);
}

bool KvAudioMaster::post_to_editor(int32_t target_handle, int32_t id) noexcept {
    if (!app_) return false;
    my_msg_que_output_stream s(app_->queue_to_editor(), target_handle, id);
    return s.send();
}

bool KvAudioMaster::send_refresh() noexcept {
    return post_to_editor(handle, msg_refr);
}

bool KvAudioMaster::report_plugin_overrun(std::string_view path) noexcept {
    if (!app_) return false;
    my_msg_que_output_stream s(app_->queue_to_editor(), handle, msg_povr);
    write_mbox(s, path, 0);
    return s.send();
}

bool KvAudioMaster::message_box(std::string_view text, int32_t type) noexcept {
    return message_box(text, {}, type);
}

bool KvAudioMaster::message_box(std::string_view first, std::string_view second, int32_t type) noexcept {
    if (!app_) return false;
    char text[512];
    // An empty view may carry a null pointer, which memcpy must not see.
    const size_t n1 = std::min(first.size(), sizeof text);
    if (n1) std::memcpy(text, first.data(), n1);
    const size_t n2 = std::min(second.size(), sizeof text - n1);
    if (n2) std::memcpy(text + n1, second.data(), n2);
    my_msg_que_output_stream s(app_->queue_to_editor(), handle, msg_mbox);
    write_mbox(s, std::string_view(text, n1 + n2), type);
    return s.send();
}

// --- time info -----------------------------------------------------------------------------------

const engine_time_info& KvAudioMaster::get_time_info(int32_t mask) noexcept {
    engine_time_info& ti = time_info_;
    ti.flags = 0;
    ti.sample_pos = static_cast<double>(clock);
    ti.sample_rate = sample_rate_;
    const double rate = ti.sample_rate > 0 ? ti.sample_rate : 1.0;
    // 24ths of a quarter note per sample.
    const double r = ti.tempo * 24.0 / (rate * 60.0);
    const double e = ti.sample_pos * r;
    if (mask & TI_TEMPO_VALID) ti.flags |= TI_TEMPO_VALID;
    if (mask & TI_TIME_SIG_VALID) {
        ti.time_sig_numerator = 4;
        ti.time_sig_denominator = 4;
        ti.flags |= TI_TIME_SIG_VALID;
    }
    if (mask & TI_SMPTE_VALID) {
        ti.smpte_frame_rate = 0; // 24 frames per second
        ti.smpte_offset = static_cast<int32_t>(ti.sample_pos / rate * 24.0);
        ti.flags |= TI_SMPTE_VALID;
    }
    if (mask & TI_NANOS_VALID) {
        ti.nano_seconds = ti.sample_pos * 1e9 / rate;
        ti.flags |= TI_NANOS_VALID;
    }
    ti.flags |= TI_PLAYING;
    if (mask & TI_PPQ_POS_VALID) {
        ti.ppq_pos = e / 24.0;
        if (mask & TI_BARS_VALID) ti.bar_start_pos = std::floor(ti.ppq_pos);
        ti.samples_to_next_clock = r > 0 ? static_cast<int32_t>((std::floor(e) - e) / r) : 0;
        ti.flags |= TI_PPQ_POS_VALID;
    }
    return ti;
}

int32_t KvAudioMaster::set_host_tempo(int32_t code, const engine_time_info& info) noexcept {
    if (code != 9) return -1;
    if (time_info_.flags & TI_TEMPO_VALID) time_info_.tempo = info.tempo;
    return 1;
}

void KvAudioMaster::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_IO_FUNC && io_manager_ && e->function) {
        io_manager_->clock = clock;
        (io_manager_.get()->*(e->function))();
    }
}

} // namespace kv
