// Texts a GUI thread edits while a real engine thread runs: the GUI builds each text as a
// snapshot and sends its address, the engine takes it into the module and returns the one it
// replaced, and the GUI deletes what comes back. The module must only ever see whole texts the
// GUI sent, and ThreadSanitizer must find no race between the two sides.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/interface_object.h"
#include "engine/dsp_patch_manager.h"
#include "engine/dsp_patch_parameter.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"
#include "support/wait.h"
#include "tools/engine_harness.h"

namespace kv {
namespace {

constexpr int32_t manager_handle = 900;
constexpr int32_t parameter_handle = 705;

// "take <k>" followed by k % 4 of the lengths below in 'p's.
std::string take(int k) {
    static constexpr size_t pads[] = {0, 300, 5000, 40};
    return "take " + std::to_string(k) + std::string(pads[k % 4], 'p');
}

class text_reader final : public ug_base {
  public:
    text_reader() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<text_reader>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&file, "File", DR_IN, DT_TEXT, "", "", IO_PATCH_STORE, "", nullptr);
    }
    void on_plug_state_change(sample_time, connector*, state_type) noexcept override {
        ++seen;
        if (file.empty()) return;
        // A whole text: its prefix, and the padding its number asks for.
        const size_t space = file.find('p');
        const std::string_view number =
            std::string_view(file).substr(5, space == std::string::npos ? std::string::npos : space - 5);
        int k = 0;
        for (char c : number) k = k * 10 + (c - '0');
        static constexpr size_t pads[] = {0, 300, 5000, 40};
        if (file.compare(0, 5, "take ") != 0 || file.size() != 5 + number.size() + pads[k % 4]) ++strange;
    }

    std::string file;
    std::atomic<int> seen{0};
    std::atomic<int> strange{0};
};

// The GUI's pump: deletes what the engine returned.
int take_returns(lock_free_fifo& queue, snapshot_store& store) {
    int returned = 0;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        if (id == msg_free) {
            my_msg_que_input_stream in(queue);
            intptr_t address = 0;
            uint64_t serial = 0;
            if (read_free(in, address, serial) && store.release(address, serial)) ++returned;
        }
        queue.end_frame();
    }
    return returned;
}

TEST(TextSnapshotThreads, GuiEditsTextsWhileTheEngineRuns) {
    test::engine_harness h;
    auto* reader = h.add<text_reader>();
    reader->plugs[0]->set_default_from_text("");
    auto manager = std::make_unique<dsp_patch_manager>(h.master, manager_handle, &h.container);
    {
        my_msg_que_output_stream out(h.master.queue_from_editor(), manager_handle, msg_init);
        init_header header;
        header.type_id = dsp_param_text;
        header.handle = parameter_handle;
        header.module_handle = reader->handle;
        header.plug_index = 0;
        write_init_header(out, header);
        write_value(out, std::string_view());
        write_text(out, "txt");
        ASSERT_TRUE(out.send());
    }
    ASSERT_EQ(manager->get_parameters().size(), 1u);
    snapshot_store& store = *h.master.queue_from_editor().snapshots();
    EXPECT_EQ(store.room(parameter_handle), 2);
    h.start();

    std::atomic<bool> done{false};
    std::thread engine([&] {
        while (!done.load()) h.step(96);
    });
    constexpr int edits = 2000;
    int returned = 0;
    int sent = 0;
    for (int k = 1; k <= edits; ++k) {
        // A full queue drops an edit, as the editor would; the last one is sent again until it goes,
        // so that the engine must end on it.
        const test::deadline give_up;
        for (;;) {
            value_snapshot* s = store.adopt(value_snapshot::make_text(take(k), store.room(parameter_handle)));
            my_msg_que_output_stream out(h.master.queue_from_editor(), parameter_handle, msg_ptxt);
            write_text_snapshot(out, 0, s);
            if (out.send()) {
                ++sent;
                break;
            }
            store.discard(s);
            if (k < edits) break;
            if (give_up.passed()) {
                ADD_FAILURE() << "the engine thread never made room for the last text";
                break;
            }
            returned += take_returns(h.host.queue, store);
            std::this_thread::yield();
        }
        if (k % 8 == 0) returned += take_returns(h.host.queue, store);
    }
    // The engine thread takes texts while the edits go on: at least one of them, however the
    // threads were scheduled, before it stops.
    EXPECT_TRUE(test::wait_until([&] { return reader->seen.load() > 0; }))
        << "the engine thread took no text of the " << sent << " sent";
    done = true;
    engine.join();

    // The test's thread runs the engine from here: what is still queued arrives, and returns the
    // engine held back while the editor's queue was full go out as it drains.
    h.step(96);
    h.step(96);
    returned += take_returns(h.host.queue, store);
    EXPECT_TRUE(test::wait_until([&] {
        h.step(96);
        returned += take_returns(h.host.queue, store);
        return store.outstanding() <= 1u;
    })) << store.outstanding()
        << " texts never came back";
    EXPECT_EQ(reader->file, take(edits));
    EXPECT_EQ(reader->strange.load(), 0);
    EXPECT_GT(returned, 0);
    h.stop();
    manager.reset();
    // The hidden output still holds the last one until the graph goes.
    EXPECT_LE(store.outstanding(), 1u);
}

} // namespace
} // namespace kv
