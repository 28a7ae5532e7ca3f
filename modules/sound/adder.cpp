/*
 * Adds up the wires into "In" and writes the sum to "Out". The input array keeps an entry for each
 * wire: its sample block, its last settled value and its state. State changes update the entries,
 * then rebuild sorts them into streaming_, added sample by sample, and static_sum_, a single
 * number, and installs the sub-process that fits. Wires must be in place before open, which
 * reserves streaming_ so that it never grows while running. The inner loop is built for several
 * instruction sets and chosen at start-up.
 */
#include "modules/sound/adder.h"

#include "common/interface_object.h"
#include "modules/sound/sample_lanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kv {

// --- input array ---------------------------------------------------------------------------------

const void* InputArray_Float::get_key(int32_t index) const noexcept {
    return inputs[static_cast<size_t>(index)].source;
}

// Takes out one entry only, the last that matches, because an output wired in twice has two
// entries and each wire removes one. The states run parallel to inputs, so both must lose the same
// index.
void InputArray_Float::remove_input(connector* c) {
    const void* key = c->output->storage;
    for (size_t i = inputs.size(); i-- > 0;) {
        if (inputs[i].source != key) continue;
        inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(i));
        erase_state(i);
        return;
    }
}

void InputArray_Float::add_input(UPlug* source) {
    inputs.push_back({source->get_sample_block(), 0.0f});
    append_state();
}

// --- adder ---------------------------------------------------------------------------------------

ug_adder::ug_adder() {
    set_sub_process(&ug_adder::sub_process_constant);
}

ug_adder::~ug_adder() {
    // The wires into "In" are taken down while the input array still exists.
    delete_plugs();
}

void ug_adder::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_in, nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_SEPARATE_INPUTS | IO_NO_POLYPHONY,
              "", nullptr);
}

void ug_adder::count_audio_plugs() {
    ug_base::count_audio_plugs();
    if (plugs.size() < 2) return;
    plugs[plug_in]->storage = &input_array_;
    out_ = plugs[plug_out]->get_sample_buffer();
}

void ug_adder::open() {
    streaming_.reserve(input_array_.inputs.size());
    input_array_.index_keys();
    ug_base::open();
}

// One output may be wired in several times, so every entry with its key is updated. A settled wire
// is read once, at the current block position, and that value stands for it until its next change.
void ug_adder::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    const void* key = c->output->storage;
    const bool settled = state != ST_RUN;
    const float now = settled ? c->output->get_sample_block()->get(get_block_position()) : 0.0f;
    input_array_.for_each_element_of(key, [&](size_t i) {
        input_array_.set_state(i, state);
        if (settled) input_array_.inputs[i].value = now;
    });
    // Voices that start or settle together report at one instant, one event each: the sum is
    // rebuilt once, with the last of them, instead of once for every voice.
    const ug_event* next = first_event();
    if (next != nullptr && next->time == time && next->kind == UET_STAT_CHANGE) return;
    rebuild(time);
}

void ug_adder::rebuild(sample_time time) noexcept {
    const size_t n = input_array_.inputs.size();
    // Summing afresh each time keeps rounding errors from piling up as voices come and go. Wires
    // settled at 0.25 and -0.25 beside a running one give 0, so the sum without offset is enough.
    static_sum_ = 0.0f;
    streaming_.clear();
    for (size_t i = n; i-- > 0;) {
        const InputArray_Float::adder_input_info& e = input_array_.inputs[i];
        // The list holds every wire the graph was built with; wires never join while it runs.
        if (input_array_.state(i) == ST_RUN && streaming_.size() < streaming_.capacity())
            streaming_.push_back(e.source->samples());
        else
            static_sum_ += e.value;
    }
    last_streaming_ = static_cast<int32_t>(streaming_.size()) - 1;

    // An adder without wires also ends up here and puts out a constant 0.
    if (streaming_.empty()) {
        restart_static_fill();
        plugs[plug_out]->transmit_state(time, ST_STATIC);
        set_sub_process(&ug_adder::sub_process_constant);
        return;
    }
    plugs[plug_out]->transmit_state(time, ST_RUN);
    if (static_sum_ == 0.0f)
        set_sub_process(&ug_adder::sub_process_sum);
    else
        set_sub_process(&ug_adder::sub_process_sum_offset);
}

namespace {

// Adds in[last] .. in[1] to out, sample by sample in that order, R registers of samples at a
// time: the partial sums stay in registers while every input passes once, instead of going
// through out for each input. The samples run side by side instead of waiting on one long chain
// of additions each. V is the register type; the leftover samples go one register, then one
// sample at a time.
template <class V, int R>
__attribute__((always_inline)) inline void add_inputs_body(float* out, const float* const* in, int32_t last,
                                                           int32_t pos, int32_t count) noexcept {
    constexpr int32_t W = sizeof(V) / sizeof(float);
    int32_t i = 0;
    // With W = 16 and R = 4, a count of 100 goes as one pass of 64, two of 16 and 4 single
    // samples. All three loops add the inputs in the same order, so a sample's rounding does not
    // depend on which loop takes it.
    for (; i + W * R <= count; i += W * R) {
        V sum[R];
#pragma GCC unroll 8
        for (std::ptrdiff_t r = 0; r < R; ++r) std::memcpy(&sum[r], out + i + r * W, sizeof(V));
        for (int32_t k = last; k >= 1; --k) {
            // out already points at pos but the inputs start at the block's beginning, so pos is
            // added here alone. in[0] is left out because the caller has already put it into out.
            // memcpy permits addresses that are not aligned for V.
            const float* x = in[k] + pos + i;
#pragma GCC unroll 8
            for (std::ptrdiff_t r = 0; r < R; ++r) {
                V v;
                std::memcpy(&v, x + r * W, sizeof v);
                sum[r] = sum[r] + v;
            }
        }
#pragma GCC unroll 8
        for (std::ptrdiff_t r = 0; r < R; ++r) std::memcpy(out + i + r * W, &sum[r], sizeof(V));
    }
    for (; i + W <= count; i += W) {
        V sum;
        std::memcpy(&sum, out + i, sizeof sum);
        for (int32_t k = last; k >= 1; --k) {
            V v;
            std::memcpy(&v, in[k] + pos + i, sizeof v);
            sum = sum + v;
        }
        std::memcpy(out + i, &sum, sizeof sum);
    }
    for (; i < count; ++i) {
        float sum = out[i];
        for (int32_t k = last; k >= 1; --k) sum = sum + in[k][pos + i];
        out[i] = sum;
    }
}

// The body is inlined so that it is built with this function's instruction set; the function must
// run only on a processor that has it.
KV_TARGET_AVX512 void add_inputs_avx512(float* out, const float* const* in, int32_t last, int32_t pos,
                                        int32_t count) noexcept {
    add_inputs_body<sample_lanes16, 4>(out, in, last, pos, count);
}

KV_TARGET_AVX2 void add_inputs_avx2(float* out, const float* const* in, int32_t last, int32_t pos,
                                    int32_t count) noexcept {
    add_inputs_body<sample_lanes8, 8>(out, in, last, pos, count);
}

void add_inputs_baseline(float* out, const float* const* in, int32_t last, int32_t pos,
                         int32_t count) noexcept {
    add_inputs_body<sample_lanes, 8>(out, in, last, pos, count);
}

using add_inputs_func = void (*)(float*, const float* const*, int32_t, int32_t, int32_t) noexcept;

add_inputs_func add_inputs_for(vector_isa isa) noexcept {
    switch (isa) {
    case vector_isa::avx512:
        return &add_inputs_avx512;
    case vector_isa::avx2:
        return &add_inputs_avx2;
    case vector_isa::baseline:
        break;
    }
    return &add_inputs_baseline;
}

// Chosen once at start-up, so a block costs one indirect call and no test of the processor.
const add_inputs_func add_inputs = add_inputs_for(best_vector_isa());

} // namespace

void add_voice_inputs(vector_isa isa, float* out, const float* const* in, int32_t last, int32_t pos,
                      int32_t count) noexcept {
    // Instructions the processor lacks would stop the program, so an unsupported choice falls back
    // to the baseline.
    add_inputs_for(runs_vector_isa(isa) ? isa : vector_isa::baseline)(out, in, last, pos, count);
}

void ug_adder::add_streaming(int32_t pos, int32_t count) noexcept {
    add_inputs(out_ + pos, streaming_.data(), last_streaming_, pos, count);
}

// Copying the first input saves clearing the output. rebuild installs this only when at least one
// wire is running, so streaming_[0] exists.
void ug_adder::sub_process_sum(int32_t pos, int32_t count) noexcept {
    std::copy_n(streaming_[0] + pos, count, out_ + pos);
    add_streaming(pos, count);
}

void ug_adder::sub_process_sum_offset(int32_t pos, int32_t count) noexcept {
    const float offset = static_sum_;
    const float* first = streaming_[0] + pos;
    float* out = out_ + pos;
    int32_t i = 0;
    for (; i + lane_count <= count; i += lane_count)
        store_lanes(out + i, splat_lanes(offset) + load_lanes(first + i));
    // Takes the samples left over when count is not a multiple of lane_count.
    for (; i < count; ++i) out[i] = offset + first[i];
    add_streaming(pos, count);
}

// Goes on writing the constant until static_fill_count is used up, then idles. rebuild calls
// restart_static_fill before it installs this again.
void ug_adder::sub_process_constant(int32_t pos, int32_t count) noexcept {
    std::fill_n(out_ + pos, count, static_sum_);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- voice combiner ------------------------------------------------------------------------------

ug_voice_combiner::ug_voice_combiner() {
    flags |= UGF_NO_POLYPHONY;
}

} // namespace kv
