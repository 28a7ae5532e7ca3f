#include "engine/voice_lanes.h"

#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kv {

lane_group::lane_group(std::vector<ug_base*> members, int32_t lanes)
    : members_(std::move(members)), lanes_(std::clamp(lanes, 2, max_lanes)) {
    for (ug_base* m : members_) m->lanes = this;
}

int32_t lane_group::lanes_for(int32_t voices) noexcept {
    return voices >= 32 ? 16 : voices >= 16 ? 8 : 4;
}

namespace {
// The sample buffer a plug reads or writes in its owner's routines, as [begin, end) addresses.
struct span_of_buffer {
    uintptr_t begin;
    uintptr_t end;
};

bool overlap(span_of_buffer a, span_of_buffer b) noexcept {
    return a.begin < b.end && b.begin < a.end;
}

template <class F>
void for_each_buffer(const ug_base& m, int32_t direction, uintptr_t bytes, F&& f) noexcept {
    for (const auto& p : m.plugs) {
        if (p->datatype != DT_FSAMPLE || p->direction != direction || p->is_multi_input()) continue;
        const float* b = p->get_sample_buffer();
        if (b == nullptr) continue;
        const auto at = reinterpret_cast<uintptr_t>(b);
        f(span_of_buffer{at, at + bytes});
    }
}
} // namespace

bool lane_group::buffers_apart() const noexcept {
    if (members_.empty() || members_.front()->master == nullptr) return false;
    const auto bytes = static_cast<uintptr_t>(members_.front()->block_size()) * sizeof(float);
    // Quadratic, but it runs once per opening and allocates nothing.
    for (const ug_base* writer : members_) {
        bool apart = true;
        for_each_buffer(*writer, DR_OUT, bytes, [&](span_of_buffer out) {
            for (const ug_base* other : members_) {
                for_each_buffer(*other, DR_IN, bytes,
                                [&](span_of_buffer in) { apart = apart && !overlap(out, in); });
                if (other != writer)
                    for_each_buffer(*other, DR_OUT, bytes,
                                    [&](span_of_buffer o) { apart = apart && !overlap(out, o); });
            }
        });
        if (!apart) return false;
    }
    return true;
}

namespace {
// The events m has at the piece's start t (or before it, which its block would handle at t too),
// handled as its own block handles them there. False when there are none to handle here: none
// due at t, or a class with a block loop of its own.
bool handle_start_events(ug_base* m, sample_time t) noexcept {
    if (!m->has_events() || m->first_event()->time > t || !m->uses_base_block()) return false;
    m->handle_events_due(t);
    return true;
}
} // namespace

// In a piece where notes start, every voice's copy has events at the piece's first sample (the
// new pitch, the gate). A member whose events all fall at that instant has them handled here,
// while the group gathers its batch, instead of in its own turn of the run list: then it can run
// with the others. Why that leaves every sample as it was:
// - Members are copies of one module with one sort order, so nothing between the first member and
//   a later one in the run list feeds the later one or is fed by it; what a member's events and
//   routine read (its inputs, the voice's pitch and gate) was written by modules that sort before
//   it and have run in this piece, just as in its own turn.
// - A handler sends plug states to modules downstream, which sort after every member and have not
//   run in this piece: they get the events at the same instant as before. A receiver orders one
//   instant's plug events by plug index whatever order they come in, and the one input several
//   voices feed (the adder's) keeps each wire's state apart and sums them once, with the last, so
//   the order the members are handled in (voice order here, the run list's before) does not show.
// - Events a handler queues for its own module at that instant are handled in the same pass, as
//   in its block; later ones keep it out of the batch.
// - A member whose handler puts it to sleep or takes it off the run list still runs its piece, as
//   its block did after handling the events; its turn never comes, but its piece is done here.
//   One that changed its routine, or still has an event inside the piece, runs alone at once.
// - Only a member at the piece's start whose class runs the base block is handled early; one with
//   a clock of its own or a block loop of its own waits for its turn.
// - A voice stolen at that instant has its note's events (and the cut of the old note) queued by
//   the note source, which sorts before every voice: they are all here when the group looks.
void lane_group::run(ug_base* first, int32_t d) noexcept {
    if (buffers_ == buffers::unchecked) buffers_ = buffers_apart() ? buffers::apart : buffers::shared;
    const KvAudioMaster& master = *first->master;
    const sample_time now = first->clock;
    const sample_time end = now + d;
    const auto pos = static_cast<int32_t>(master.clock - master.block_start);
    if (buffers_ != buffers::apart) {
        first->run_block(pos, d);
        return;
    }
    // The first member's own turn: its events at the start decide its routine.
    handle_start_events(first, now);
    const auto routine = first->sub_process;
    lane_func together = nullptr;
    const lane_routine_table table = first->lane_routines();
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entries[i].alone == routine) together = table.entries[i].together;
    const auto due = [&](const ug_base* m) { return !m->has_events() || m->first_event()->time >= end; };
    if (together == nullptr || !due(first)) {
        first->run_block(pos, d);
        return;
    }
    ug_base* batch[max_lanes];
    batch[0] = first;
    int32_t n = 1;
    for (ug_base* m : members_) {
        // Another member at this clock has not run in this piece; one in the run list runs later in
        // it, after every module it reads from (those sort before it).
        if (m == first || m->clock != now || !master.is_in_run_list(m)) continue;
        if (!due(m)) {
            if (!handle_start_events(m, now)) continue; // an event inside the piece: its own turn
            if (!due(m) || m->sub_process != routine) {
                m->run_block(pos, d);
                continue;
            }
        } else if (m->sub_process != routine) {
            continue;
        }
        batch[n++] = m;
        if (n == lanes_) {
            run_batch(batch, n, together, pos, d);
            n = 0;
        }
    }
    run_batch(batch, n, together, pos, d);
}

void lane_group::run_batch(ug_base* const* batch, int32_t n, lane_func together, int32_t pos,
                           int32_t d) noexcept {
    if (n == 0) return;
    const sample_time end = batch[0]->clock + d;
    if (n == 1)
        (batch[0]->*batch[0]->sub_process)(pos, d);
    else {
        together(batch, n, pos, d);
        ++runs_together_;
    }
    for (int32_t k = 0; k < n; ++k) batch[k]->clock = end;
}

} // namespace kv
