// Values typed for inputs no wire feeds while the engine plays: the GUI thread sets a number
// input 10,000 times and a text input every tenth time (long and short texts by turns), as the
// property pane does, through the document module and the installed graph link, while the engine
// thread plays block after block. The values reach the engine only in "pval" messages: the
// engine must see every number in order and end on the last of each, and ThreadSanitizer must
// find no race between the two sides (the GUI thread wrote the engine's plug storage itself
// before).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/interface_object.h"
#include "engine/bridge/graph_builder.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"
#include "support/wait.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"

namespace kv::unwired_value_tsan_test {
namespace {

constexpr int32_t block = 64;
constexpr int edits = 10000;

// What the GUI sends as the k-th text: long and short by turns.
std::string text_of(int k) {
    return "text " + std::to_string(k) + std::string(k % 20 == 0 ? 700 : 3, 'z');
}

class ug_level_reader final : public ug_module<ug_level_reader> {
  public:
    enum : int32_t { plug_level = 0, plug_text };
    ug_level_reader() { set_sub_process(&ug_base::sub_process_idle); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_level, &level, "Level", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
        list_plug(plugs, plug_text, &text, "Text", DR_IN, DT_TEXT, "", "", 0, "", nullptr);
    }
    void on_plug_state_change(sample_time, connector* c, state_type) noexcept override {
        if (c->input != plugs[plug_level].get()) return;
        // Numbers arrive in the order they were typed, each at most once.
        if (level < last_seen) out_of_order.fetch_add(1);
        last_seen = level;
        seen.store(level);
    }

    float level = 0;
    std::string text;
    float last_seen = 0;
    std::atomic<float> seen{0};
    std::atomic<int> out_of_order{0};
};

std::unique_ptr<engine_module> make_level_reader() {
    return std::make_unique<ug_level_reader>();
}

// The GUI's pump: deletes the texts the engine returned.
void take_returns(lock_free_fifo& queue, snapshot_store& store) {
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (detail::read_message_id(queue, handle, id) && id == msg_free) {
            my_msg_que_input_stream in(queue);
            intptr_t address = 0;
            uint64_t serial = 0;
            if (read_free(in, address, serial)) store.release(address, serial);
        }
        queue.end_frame();
    }
}

TEST(UnwiredValueThreads, ValuesTypedWhileTheEnginePlaysTravelInMessages) {
    test::register_catalogue();
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "TS Level Reader", "", -1, -1, nullptr, &make_level_reader, MI_STRUCTURE_VIEW, "", -1));
    engine_link* kept_twins = program_model_services().engine_twins;
    patch_engine_link* kept_patch_engines = program_model_services().patch_engines;
    install_engine_graph_link();

    test::engine_harness h(block, 44100.0f);
    std::unique_ptr<CUG> doc{ModuleFactory::Instance().CreateModule("TS Level Reader")};
    ASSERT_NE(doc, nullptr);
    // The first handle of a fresh program is the one the harness's application answers to.
    std::unique_ptr<CUG> spare;
    if (doc->get_handle() == test::fake_engine_host::app_handle)
        spare = std::exchange(doc, ModuleFactory::Instance().CreateModule("TS Level Reader"));
    doc->Initialise(false);
    engine_graph_link& link = get_engine_graph_link();
    link.begin_build(h.master);
    std::unique_ptr<engine_module> made = doc->CreateDspObject();
    link.end_build();
    auto* reader = dynamic_cast<ug_level_reader*>(made.get());
    ASSERT_NE(reader, nullptr);
    (void)made.release();
    h.container.add_module(std::unique_ptr<ug_base>(reader));
    // As the graph builder does: every unwired input gets its hidden source, and the editor learns
    // the room a text needs.
    reader->plugs[ug_level_reader::plug_level]->set_default_from_text("0");
    reader->plugs[ug_level_reader::plug_text]->set_default_from_text("");
    snapshot_store& store = *h.master.queue_from_editor().snapshots();
    store.set_room(reader->handle, reader->text_room());
    h.start();

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread engine([&] {
        while (!done.load()) {
            h.step(block);
            ++blocks;
        }
    });
    CPlug2* level = doc->FindPlug("Level");
    CPlug2* text = doc->FindPlug("Text");
    ASSERT_TRUE(level != nullptr && text != nullptr);
    for (int k = 1; k <= edits; ++k) {
        level->SetValueText(std::to_string(k));
        if (k % 10 == 0) text->SetValueText(text_of(k));
        if (k % 50 == 0) {
            take_returns(h.host.queue, store);
            // The engine plays on between the edits, as it would while the user types.
            const long until = blocks.load() + 1;
            if (!test::spin_until([&] { return blocks.load() >= until; })) {
                ADD_FAILURE() << "the engine thread stopped playing at block " << blocks.load();
                break;
            }
        }
    }
    // The editor's queue is the engine thread's to read while it plays (asking it whether it is
    // empty from here raced with the reads): the last number seen says the last level arrived, and
    // what followed it, its text, is read by the step after the join.
    EXPECT_TRUE(test::wait_until([&] {
        take_returns(h.host.queue, store);
        return reader->seen.load() == static_cast<float>(edits);
    })) << "the engine's last number "
        << reader->seen.load();
    done = true;
    engine.join();
    h.step(block);

    EXPECT_EQ(reader->level, static_cast<float>(edits));
    EXPECT_EQ(reader->text, text_of(edits));
    EXPECT_EQ(reader->out_of_order.load(), 0);
    EXPECT_EQ(h.master.queue_from_editor().discarded_frames(), 0u);
    h.stop();

    doc->ClearDspObject();
    link.forget_graph(&h.master);
    program_model_services().engine_twins = kept_twins;
    program_model_services().patch_engines = kept_patch_engines;
}

} // namespace
} // namespace kv::unwired_value_tsan_test
