/*
 * Exercises the road from the engine's queue to the editor's receivers. Messages are framed into a
 * queue under a receiver's handle, and the drain turns each handle back into an object through a
 * lookup that its caller supplies. The other tests check what such a lookup rests on: handles that
 * differ between living receivers, and a directory that forgets a receiver once it is destroyed.
 */
#include "model/base/ui_msg_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/handle_table.h"
#include "protocol/codec.h"
#include "protocol/lock_free_fifo.h"

namespace kv {
namespace {

TEST(DrainToEditor, DeliversTextToTheHandlesReceiver) {
    struct text_target : ui_msg_target {
        std::vector<std::string> lines;
        // The id is tested before the payload is read, so a message with another id adds no line.
        void on_message(int32_t id, my_input_stream& s) override {
            std::string t;
            if (id == msg_prnt && read_print(s, t)) lines.push_back(t);
        }
    };
    dsp_to_ui_que q;
    text_target monitor;
    for (const char* line : {"one", "two"}) {
        my_msg_que_output_stream out(q, monitor.get_handle(), msg_prnt);
        write_print(out, line);
        out.send();
    }
    // The lookup below answers null for this handle, so the frame counts as discarded and not as
    // delivered: 2 delivered, 1 discarded.
    my_msg_que_output_stream(q, monitor.get_handle() + 1, msg_refr).send(); // its receiver is gone
    const int32_t delivered = drain_dsp_to_ui(
        q, [&](int32_t h) -> ui_msg_target* { return h == monitor.get_handle() ? &monitor : nullptr; });
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(monitor.lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(q.discarded_frames(), 1u);
}

TEST(DrainToEditor, ReceiversHoldDistinctLiveHandles) {
    ui_msg_target a;
    const int32_t ha = a.get_handle();
    EXPECT_NE(ha, 0);
    EXPECT_TRUE(platform::HandleTable::global().is_alive(static_cast<platform::ReceiverHandle>(ha)));
    {
        // A copy must register under a handle of its own, or messages for one object could reach
        // the other.
        ui_msg_target copy(a);
        EXPECT_NE(copy.get_handle(), ha);
    }
    int32_t hb = 0;
    {
        ui_msg_target b;
        hb = b.get_handle();
    }
    EXPECT_FALSE(platform::HandleTable::global().is_alive(static_cast<platform::ReceiverHandle>(hb)));
    EXPECT_EQ(a.get_handle(), ha);
}

// The directory answers for every receiver alive, whichever of its neighbours in handle order
// have gone or come since, and for none that has gone: a document's thousands of receivers die
// in any order while others are made.
TEST(DrainToEditor, TheDirectoryFindsEachLivingReceiverOnly) {
    std::vector<std::unique_ptr<ui_msg_target>> receivers(5000);
    for (auto& r : receivers) r = std::make_unique<ui_msg_target>();
    std::vector<int32_t> handles;
    for (const auto& r : receivers) handles.push_back(r->get_handle());
    const auto check = [&](const char* when) {
        // A reset entry holds null, so the same comparison also demands that a dead receiver's
        // handle finds nothing.
        for (size_t i = 0; i < receivers.size(); ++i)
            ASSERT_EQ(ui_msg_target::find(handles[i]), receivers[i].get()) << when << ", receiver " << i;
    };

    struct step {
        const char* what;
        bool (*goes)(size_t i);
    };
    // The steps add up. Of 5000 receivers, 1667 go first, then all but indices 500, 2500 and 3500
    // (1500 and 4500 are multiples of 3 and already gone), then those three.
    const step steps[] = {
        {"every third gone", [](size_t i) { return i % 3 == 0; }},
        {"all but a few far apart gone", [](size_t i) { return i % 1000 != 500; }},
        {"the rest gone", [](size_t) { return true; }},
    };
    for (const step& s : steps) {
        for (size_t i = 0; i < receivers.size(); ++i)
            if (s.goes(i)) receivers[i].reset();
        check(s.what);
        // Receivers made meanwhile take new handles and are found too.
        ui_msg_target later;
        EXPECT_EQ(ui_msg_target::find(later.get_handle()), &later) << s.what;
    }
    for (int32_t nothing : {0, -1, handles.back() + 100000}) EXPECT_EQ(ui_msg_target::find(nothing), nullptr);
}

} // namespace
} // namespace kv
