#include "engine/block_sharing.h"

#include "engine/ug_base.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace kv {

namespace {

// Modules whose outputs something outside the run order may look at, or that leave the run
// list with their voice at any moment: their outputs keep blocks of their own.
constexpr uint32_t keeps_own_blocks = UGF_POLYPHONIC | UGF_VOICE_CLONE | UGF_WATCH | UGF_DISPLAY;

bool may_read_shared(const connector& c, int32_t producer_rank) noexcept {
    const UPlug& in = *c.input;
    const ug_base& reader = *in.owner;
    return in.direction == DR_IN && in.datatype == DT_FSAMPLE && !in.is_multi_input() && !in.proxy &&
           in.storage != nullptr && (reader.flags & (UGF_WATCH | UGF_DISPLAY)) == 0 &&
           reader.sort_order >= 0 && reader.sort_order < producer_rank && reader.reads_inputs_within_piece();
}

struct candidate {
    UPlug* output;
    int32_t rank;      // the producer's sort order
    int32_t last_read; // the lowest sort order among its readers (its own when unread)
};

// The output's candidate record, or last_read below 0 when it must keep its own block.
candidate shareable(UPlug& p) noexcept {
    const int32_t rank = p.owner->sort_order;
    candidate none{&p, rank, -1};
    if (p.direction != DR_OUT || p.datatype != DT_FSAMPLE || !p.storage || p.partner || p.proxy) return none;
    int32_t last = rank;
    for (const connector* c : p.connectors) {
        if (!may_read_shared(*c, rank)) return none;
        last = std::min(last, c->input->owner->sort_order);
    }
    return {&p, rank, last};
}

} // namespace

std::vector<std::unique_ptr<USampBlock>> lend_shared_blocks(const std::vector<ug_base*>& modules,
                                                            int32_t block_length) {
    take_back_shared_blocks(modules);
    std::vector<candidate> outputs;
    for (ug_base* m : modules) {
        if (m->sort_order < 0 || (m->flags & keeps_own_blocks) || !m->can_share_output_blocks()) continue;
        for (auto& p : m->plugs) {
            const candidate c = shareable(*p);
            if (c.last_read >= 0) outputs.push_back(c);
        }
    }
    // In run order; a block is free again for an output whose module runs strictly after every
    // reader of the block's last output.
    std::stable_sort(outputs.begin(), outputs.end(),
                     [](const candidate& a, const candidate& b) { return a.rank > b.rank; });
    std::vector<std::unique_ptr<USampBlock>> blocks;
    // Each output takes the first block, in the order the blocks were made, that is free for it.
    // The ranks only fall along the list, so a block once free stays free until it is taken: the
    // blocks in use wait in a queue by the rank of their last reader, and the free ones in a queue
    // by their place. Many outputs may be alive at once (many containers feeding one mixer), and
    // a search of every block for each output grows with their square.
    std::priority_queue<std::pair<int32_t, size_t>>
        in_use; // (rank of the last reader, block), first freed on top
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> free_blocks;
    for (const candidate& c : outputs) {
        while (!in_use.empty() && in_use.top().first > c.rank) {
            free_blocks.push(in_use.top().second);
            in_use.pop();
        }
        size_t taken = blocks.size();
        if (free_blocks.empty()) {
            blocks.push_back(std::make_unique<USampBlock>(block_length));
        } else {
            taken = free_blocks.top();
            free_blocks.pop();
        }
        in_use.emplace(c.last_read, taken);
        c.output->lent_block = blocks[taken].get();
    }
    return blocks;
}

void take_back_shared_blocks(const std::vector<ug_base*>& modules) noexcept {
    for (ug_base* m : modules) {
        for (auto& p : m->plugs) {
            if (!p->lent_block) continue;
            p->use_own_block();
            p->lent_block = nullptr;
        }
    }
}

} // namespace kv
