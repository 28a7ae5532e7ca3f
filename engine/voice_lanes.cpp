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
    size_t plugs = 0;
    for (ug_base* m : members_) {
        m->join_lanes(this);
        plugs += m->plugs.size();
    }
    spans_.reserve(plugs);
}

int32_t lane_group::lanes_for(int32_t voices) noexcept {
    return voices >= 64 ? 32 : voices >= 32 ? 16 : voices >= 16 ? 8 : 4;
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

// Every buffer is a block long, so two overlap exactly when their first addresses lie less than a
// block apart, and in address order a buffer overlaps an earlier one only if it overlaps the latest
// of them. So one pass keeps the latest buffer read, the latest written, and the latest written by
// another member than that one (a member's own outputs may share a buffer).
bool lane_group::sorted_buffers_apart(uintptr_t bytes, bool& apart) const noexcept {
    spans_.clear();
    bool fits = true;
    for (int32_t k = 0; k < static_cast<int32_t>(members_.size()) && fits; ++k) {
        for (const int32_t direction : {DR_IN, DR_OUT}) {
            for_each_buffer(*members_[static_cast<size_t>(k)], direction, bytes, [&](span_of_buffer b) {
                if (spans_.size() == spans_.capacity()) fits = false;
                if (fits) spans_.push_back({b.begin, k, direction == DR_OUT});
            });
        }
    }
    if (!fits) return false;
    std::sort(spans_.begin(), spans_.end(),
              [](const buffer_at& a, const buffer_at& b) { return a.begin < b.begin; });
    const buffer_at* read = nullptr;
    const buffer_at* written = nullptr;
    const buffer_at* written_by_other = nullptr;
    const auto near = [bytes](const buffer_at* earlier, const buffer_at& b) {
        return earlier != nullptr && b.begin - earlier->begin < bytes;
    };
    apart = true;
    for (const buffer_at& b : spans_) {
        if (b.written) {
            if (near(read, b) || near(written_by_other, b) ||
                (near(written, b) && written->member != b.member)) {
                apart = false;
                break;
            }
            if (written != nullptr && written->member != b.member) written_by_other = written;
            written = &b;
        } else {
            if (near(written, b)) {
                apart = false;
                break;
            }
            read = &b;
        }
    }
    return true;
}

bool lane_group::buffers_apart() const noexcept {
    if (members_.empty() || members_.front()->master == nullptr) return false;
    const auto bytes = static_cast<uintptr_t>(members_.front()->block_size()) * sizeof(float);
    bool apart = true;
    if (sorted_buffers_apart(bytes, apart)) return apart;
    // Quadratic, for members that gained plugs after the group was made; it allocates nothing.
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
    if (!m->events_queued() || m->first_event()->time > t || !m->uses_base_block()) return false;
    m->handle_events_due(t);
    return true;
}

// Where m's block would next cut its piece, which ends at end: its next event, else the end.
sample_time next_cut(const ug_base* m, sample_time end) noexcept {
    return m->events_queued() ? std::min(m->first_event()->time, end) : end;
}

// The lane routine standing for a routine of m's class; null when the class has none.
lane_func together_for(const ug_base& m, ug_base::process_func routine) noexcept {
    const lane_routine_table table = m.lane_routines();
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entries[i].alone == routine) return table.entries[i].together;
    return nullptr;
}
} // namespace

// In a piece where notes start, every voice's copy has events at the piece's first sample (the
// new pitch, the gate) and often a few samples into it (the gate of a new note opens there). A
// member whose events all fall at that instant has them handled here, while the group gathers its
// batch, instead of in its own turn of the run list; and a batch runs its piece in parts cut where
// its members' events fall, handling them between the parts. Why that leaves every sample as it was:
// - Members are copies of one module with one sort order, so nothing between the first member and
//   a later one in the run list feeds the later one or is fed by it; what a member's events and
//   routine read (its inputs, the voice's pitch and gate) was written by modules that sort before
//   it and have run in this piece, just as in its own turn.
// - A handler sends plug states to modules downstream, which sort after every member and have not
//   run in this piece: they get the events at the same instants as before. A receiver orders one
//   instant's plug events by plug index whatever order they come in, and the one input several
//   voices feed (the adder's) keeps each wire's state apart and sums them once, with the last, so
//   the order the members are handled in (voice order here, the run list's before) does not show.
// - Events a handler queues for its own module at that instant are handled in the same pass, as
//   in its block; later ones cut its piece there.
// - A member's piece is cut exactly where its own block would cut it, never elsewhere: a routine's
//   samples may depend on where a part ends (an envelope writes a ramp's last sample by a rule of
//   its own when the ramp ends with the part). So a batch holds only members whose next cut falls
//   at the same sample; after each cut the members that no longer agree (another routine, another
//   next cut) run the rest of their piece alone.
// - A member whose handler puts it to sleep or takes it off the run list still runs its piece, as
//   its block did after handling the events; its turn never comes, but its piece is done here.
//   One handled at the start that cannot join runs alone at once for the same reason.
// - Only a member at the piece's start whose class runs the base block has events handled or
//   cut here; one with a clock of its own or a block loop of its own waits for its turn.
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
    const lane_func together = together_for(*first, routine);
    const sample_time cut = next_cut(first, end);
    // A part before a cut whose routine has no lane form runs the members one after another; the
    // events at the cut may give them one that has (copies that wake a few samples into a piece).
    if ((together == nullptr && cut == end) || (cut < end && !first->uses_base_block())) {
        first->run_block(pos, d);
        return;
    }
    const auto joins = [&](const ug_base* m) {
        return m->sub_process == routine && next_cut(m, end) == cut && (cut == end || m->uses_base_block());
    };
    ug_base* batch[max_lanes];
    batch[0] = first;
    int32_t n = 1;
    for (ug_base* m : members_) {
        // Another member at this clock has not run in this piece; one in the run list runs later in
        // it, after every module it reads from (those sort before it). A member with a successor is
        // in the list: its link shares the clock's line, while the list's own test reads one more
        // line of every member and block.
        if (m == first || m->clock != now || (m->run_next == nullptr && !master.is_in_run_list(m))) continue;
        // Whether it has events, from the line the clock is on: the list's head lies on the next.
        if (!m->events_queued()) {
            if (m->sub_process != routine || cut != end) continue;
        } else if (m->first_event()->time <= now) {
            if (!handle_start_events(m, now)) continue; // a block loop of its own: its own turn
            if (!joins(m)) {
                m->continue_block(pos, d);
                continue;
            }
        } else if (!joins(m)) {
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

void lane_group::run_batch(ug_base* const* members, int32_t n, lane_func together, int32_t pos,
                           int32_t d) noexcept {
    if (n == 0) return;
    if (n == 1) {
        members[0]->continue_block(pos, d);
        return;
    }
    const sample_time end = members[0]->clock + d;
    if (together != nullptr && next_cut(members[0], end) == end) {
        // The common case: nothing inside the piece (the members share their next cut).
        together(members, n, pos, d);
        ++runs_together_;
        for (int32_t k = 0; k < n; ++k) members[k]->clock = end;
        return;
    }
    ug_base* batch[max_lanes];
    std::copy(members, members + n, batch);
    auto routine = batch[0]->sub_process;
    sample_time t = batch[0]->clock;
    for (;;) {
        const sample_time cut = next_cut(batch[0], end);
        const auto count = static_cast<int32_t>(cut - t);
        if (n == 1 || together == nullptr) {
            for (int32_t k = 0; k < n; ++k) {
                ug_base* m = batch[k];
                (m->*routine)(pos, count);
            }
        } else {
            together(batch, n, pos, count);
            ++runs_together_;
        }
        for (int32_t k = 0; k < n; ++k) batch[k]->clock = cut;
        if (cut == end) return;
        t = cut;
        pos += count;
        for (int32_t k = 0; k < n; ++k) batch[k]->handle_events_due(t);
        // The first member's routine and next cut go on together; members that differ, alone.
        const auto next_routine = batch[0]->sub_process;
        const sample_time next = next_cut(batch[0], end);
        int32_t kept = 0;
        for (int32_t k = 0; k < n; ++k) {
            ug_base* m = batch[k];
            if (m->sub_process == next_routine && next_cut(m, end) == next)
                batch[kept++] = m;
            else
                m->continue_block(pos, static_cast<int32_t>(end - t));
        }
        n = kept;
        if (next_routine != routine) {
            routine = next_routine;
            together = together_for(*batch[0], routine);
        }
    }
}

} // namespace kv
