#pragma once
// Copies of one module across the voices of a container, run together. The voices of a patch
// hold one copy each of the same modules, and in most pieces every copy is due for the same span
// with the same routine and nothing queued inside it. A lane group lets the scheduler hand such
// copies to one routine of the module class that runs them side by side (states gathered lane by
// lane, one per voice), which keeps the processor's units busy where a single copy's recursion
// leaves them waiting. Each copy comes out to the same bits as when it runs alone. Events at the
// span's start are handled before the copies run, and a span is run in parts cut where the copies'
// events fall, when they fall at the same samples for all; a copy with other event times, another
// routine, or a clock of its own runs alone as before.
//
// Threads: groups are made while the voices are built (they may allocate); run belongs to the
// engine thread and never allocates, locks or throws.

#include <cstdint>
#include <vector>

namespace kv {

class ug_base;

// Runs the routine of n copies (2 <= n <= the group's lane count) over [pos, pos + count). Every
// copy has the routine the lane routine stands for, the same clock and no event inside the span;
// the lane routine runs each copy (side by side where it can, alone where it cannot), the group
// moves the clocks.
using lane_func = void (*)(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept;

// A processing routine of a module class and the routine that runs several copies of it at once.
struct lane_routine {
    void (ug_base::*alone)(int32_t pos, int32_t count) noexcept;
    lane_func together;
};

// A small table of a module class's lane routines.
struct lane_routine_table {
    const lane_routine* entries = nullptr;
    int32_t count = 0;
};

// The lane routine of a routine without a recursion across samples, which fills the vector units
// within one copy already: the copies run one after another, and only the dispatch is shared.
template <class T, void (T::*Routine)(int32_t, int32_t) noexcept>
void one_after_another(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept {
    for (int32_t k = 0; k < n; ++k) (static_cast<T*>(members[k])->*Routine)(pos, count);
}

class lane_group {
  public:
    static constexpr int32_t max_lanes = 32;

    // Members in voice order; lanes is 4, 8, 16 or 32. Sets each member's group. The group never touches
    // its members when it goes, so it may go before or after them.
    lane_group(std::vector<ug_base*> members, int32_t lanes);
    lane_group(const lane_group&) = delete;
    lane_group& operator=(const lane_group&) = delete;

    // The lane count for a number of voices: 8, 16 or 32 lanes once there are enough voices to
    // fill them twice (two batches of 32 filters cost less than four of 16: more independent
    // recursions hide each one's latency).
    static int32_t lanes_for(int32_t voices) noexcept;

    // Called by the scheduler for the first member it reaches in a piece of d samples: runs that
    // member, and with it every other member due for the same span (the .cpp says which). Members
    // that ran come out with their clocks at the end of the piece, which the scheduler takes as done.
    void run(ug_base* first, int32_t d) noexcept;
    // Buffers are bound when the modules open: the group checks them again before it next runs.
    void buffers_changed() noexcept { buffers_ = buffers::unchecked; }
    // Checks them now, once the whole graph has its buffers: the check compares every member with
    // every other, too long for the first block of a graph with many voices.
    void check_buffers() noexcept { buffers_ = buffers_apart() ? buffers::apart : buffers::shared; }

    int32_t lanes() const noexcept { return lanes_; }
    // How many times members ran side by side (a lane routine with two or more).
    int64_t runs_together() const noexcept { return runs_together_; }
    const std::vector<ug_base*>& members() const noexcept { return members_; }

  private:
    enum class buffers : uint8_t { unchecked, apart, shared };
    // True when no member's output buffer overlaps another buffer any member reads or writes: a
    // member run early must not overwrite what another reads later, nor read what another writes.
    bool buffers_apart() const noexcept;
    // Runs the members' piece in parts cut at their common event times; together is the lane
    // routine of their routine, or null when it has none.
    void run_batch(ug_base* const* batch, int32_t n, lane_func together, int32_t pos, int32_t d) noexcept;

    // A buffer a member reads or writes, by its first address (every one is a block long).
    struct buffer_at {
        uintptr_t begin;
        int32_t member;
        bool written;
    };
    // The check by the buffers in address order, in spans_ (false when it does not hold them all).
    bool sorted_buffers_apart(uintptr_t bytes, bool& apart) const noexcept;

    std::vector<ug_base*> members_;
    // Room for every member's buffers, made with the group so that a check allocates nothing.
    mutable std::vector<buffer_at> spans_;
    int32_t lanes_;
    buffers buffers_ = buffers::unchecked;
    int64_t runs_together_ = 0;
};

} // namespace kv
