#pragma once
// Output blocks that several audio outputs take turns on. A chain of modules that all stream
// writes each output once and reads it a little later in the same piece; giving every output a
// block of its own then spreads each piece over as many cold blocks as there are modules. The
// plan below lends a few blocks to outputs whose samples live only between their module's turn
// and the last turn of the modules reading them, so that most outputs of a long chain write into
// memory the cache still holds.
//
// An output may run on a lent block only when the run order guarantees that its samples are
// read within the piece they were written in:
// - its module agrees (ug_base::can_share_output_blocks): while streaming it writes every output
//   sample of each piece it runs, and it moves back to its own blocks (keep_own_output_blocks)
//   before it stops writing them, so that a settled or sleeping output keeps its value;
// - its module is never suspended with a voice, watched or read by a display;
// - every module reading it agrees too (ug_base::reads_inputs_within_piece) and runs strictly
//   after it, so no feedback path and no voice clone of equal rank reads it;
// - the blocks of two outputs are the same only when one output's readers all run strictly
//   before the other output's module.
// An output starts on its own block and moves onto the lent one when its module starts to stream
// (ug_base::use_shared_output_blocks).
//
// Threads: planned and taken back while the engine opens and closes; the moves happen on the
// engine thread and never allocate.

#include "engine/uplug.h"

#include <memory>
#include <vector>

namespace kv {

class ug_base;

// Lends blocks of block_length samples to the outputs of `modules` (every module the run list
// may hold, with their final sort orders) that may share them; the caller keeps the blocks
// while the outputs hold them.
std::vector<std::unique_ptr<USampBlock>> lend_shared_blocks(const std::vector<ug_base*>& modules,
                                                            int32_t block_length);
// Puts every output of `modules` back on its own block and forgets the lent ones.
void take_back_shared_blocks(const std::vector<ug_base*>& modules) noexcept;

} // namespace kv
