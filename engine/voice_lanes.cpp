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

void lane_group::run(ug_base* first, int32_t d) noexcept {
    if (buffers_ == buffers::unchecked) buffers_ = buffers_apart() ? buffers::apart : buffers::shared;
    const auto routine = first->sub_process;
    lane_func together = nullptr;
    if (buffers_ == buffers::apart) {
        const lane_routine_table table = first->lane_routines();
        for (int32_t i = 0; i < table.count; ++i)
            if (table.entries[i].alone == routine) together = table.entries[i].together;
    }
    const KvAudioMaster& master = *first->master;
    const sample_time now = first->clock;
    const sample_time end = now + d;
    const auto pos = static_cast<int32_t>(master.clock - master.block_start);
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
        if (m == first || m->clock != now || m->sub_process != routine || !due(m) ||
            !master.is_in_run_list(m))
            continue;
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
