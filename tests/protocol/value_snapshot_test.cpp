// Snapshots the editor hands to the engine: the store that owns them, the returns that wait for
// room in a full queue, and the spare room a text brings for the engine's storages.

#include "protocol/value_snapshot.h"

#include "common/enum_list.h"
#include "platform/framework/audio_thread.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int32_t app_handle = 7;

// Every "free" waiting in the queue, as (address, serial).
std::vector<std::pair<intptr_t, uint64_t>> take_returns(lock_free_fifo& queue) {
    std::vector<std::pair<intptr_t, uint64_t>> out;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        my_msg_que_input_stream in(queue);
        intptr_t address = 0;
        uint64_t serial = 0;
        EXPECT_EQ(handle, app_handle);
        EXPECT_EQ(id, msg_free);
        if (read_free(in, address, serial)) out.emplace_back(address, serial);
        queue.end_frame();
    }
    return out;
}

TEST(EnumValueTable, ConvertsBetweenValuesAndNormalisedPositions) {
    struct list_case {
        const char* list;
        int32_t count;
        std::vector<std::pair<float, int32_t>> normalised_to_value;
    };
    const std::vector<list_case> cases{
        {"Low,Mid,High", 3, {{0.0f, 0}, {0.5f, 1}, {1.0f, 2}, {NAN, 0}, {-3.0f, 0}}},
        {"A,B=5,C,D", 4, {{0.3f, 5}, {0.6f, 6}, {1.0f, 7}}},
        {"range -2,2", 5, {{0.0f, -2}, {0.5f, 0}, {1.0f, 2}}},
        {"", 1, {{0.7f, 0}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.list);
        enum_value_table table;
        table.assign(c.list);
        EXPECT_EQ(table.count(), c.count);
        for (auto [x, v] : c.normalised_to_value) EXPECT_EQ(table.normalised_to_value(x), v) << x;
    }
    enum_value_table table;
    table.assign("A,B=5,C,D");
    EXPECT_FLOAT_EQ(table.value_to_normalised(6), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(table.value_to_normalised(99), 0.0f) << "a value no item has";
}

// The engine's table and the editor's walk of a list must give every item the same value, or a
// normalised position would mean one item to the editor and another to the engine.
TEST(EnumValueTable, GivesEveryItemTheValueTheEditorsWalkGives) {
    const char* const lists[] = {
        "Off,Slow=4,Fast",  " a = 3 , b ,c=-1,d", "=,A,==2", "a,,b", "a,b,",
        "x=2147483647,y,z", "range 3,-1",         "n=abc,m", "",     "solo",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        enum_value_table table;
        table.assign(list);
        EnumListWalker walk{std::string(list)};
        ASSERT_EQ(table.count(), walk.Count());
        for (walk.First(); !walk.IsDone(); walk.Next()) {
            const float middle =
                (static_cast<float>(walk.Current().index) + 0.5f) / static_cast<float>(walk.Count());
            EXPECT_EQ(table.normalised_to_value(middle), walk.Current().value)
                << "item " << walk.Current().index;
        }
    }
}

TEST(ValueSnapshot, ListIsParsedWhenMadeAndTextBringsRoomForItsStorages) {
    const std::unique_ptr<value_snapshot> list = value_snapshot::make_list("X=3,Y,Z");
    EXPECT_EQ(list->text(), "X=3,Y,Z");
    EXPECT_EQ(list->list().normalised_to_value(1.0f), 5);

    const std::string long_text(5000, 'q');
    const std::unique_ptr<value_snapshot> text = value_snapshot::make_text(long_text, 2);
    EXPECT_NE(text->serial(), list->serial());
    std::string a = "old a", b = "old b", c = "old c";
    {
        // The engine's side of it: taking room and copying allocate nothing.
        const platform::audio_thread_scope audio;
        ASSERT_TRUE(text->take_room(a, long_text.size()));
        a.assign(text->text());
        ASSERT_TRUE(text->take_room(b, long_text.size()));
        b.assign(text->text());
        EXPECT_FALSE(text->take_room(c, long_text.size())) << "two storages, two spares";
    }
    EXPECT_EQ(a, long_text);
    EXPECT_EQ(b, long_text);
    EXPECT_EQ(c, "old c");
    EXPECT_EQ(text->spares_taken(), 2);

    // A spare smaller than the text asked for is not taken.
    const std::unique_ptr<value_snapshot> small = value_snapshot::make_text("abc", 1);
    std::string d;
    EXPECT_FALSE(small->take_room(d, 1000));
    EXPECT_EQ(small->spares_taken(), 0);
}

TEST(SnapshotStore, DeletesOnlyWhatItHoldsUnderTheSameSerial) {
    snapshot_store store;
    value_snapshot* a = store.adopt(value_snapshot::make_text("a", 1));
    value_snapshot* b = store.adopt(value_snapshot::make_list("x,y"));
    const auto address = [](value_snapshot* s) { return reinterpret_cast<intptr_t>(s); };
    EXPECT_EQ(store.outstanding(), 2u);

    EXPECT_FALSE(store.release(address(a), a->serial() + 1)) << "a stale serial";
    EXPECT_FALSE(store.release(0x1234, 5)) << "an address the store never gave";
    EXPECT_EQ(store.outstanding(), 2u);
    const uint64_t serial = a->serial();
    EXPECT_TRUE(store.release(address(a), serial));
    EXPECT_FALSE(store.release(address(a), serial)) << "a second return of the same snapshot";
    store.discard(b);
    EXPECT_EQ(store.outstanding(), 0u);

    EXPECT_EQ(store.room(40), snapshot_store::default_room);
    store.set_room(40, 3);
    EXPECT_EQ(store.room(40), 3);
    // What the engine never returns goes with the store (the leak check sees it).
    store.adopt(value_snapshot::make_text(std::string(300, 'z'), 4));
}

TEST(SnapshotStore, ReturnsWaitForRoomInOrderAndNoneIsLost) {
    snapshot_store store;
    // Room for a few frames only, and far more returns than ever waited before: every one of
    // them must come back, however long the editor left the queue full.
    lock_free_fifo queue(3 * 40);
    constexpr int count = 5000;
    std::vector<value_snapshot*> made;
    made.reserve(count);
    for (int i = 0; i < count; ++i)
        made.push_back(store.adopt(value_snapshot::make_text(std::to_string(i), 1)));
    {
        const platform::audio_thread_scope audio;
        for (value_snapshot* s : made) store.retire(s, queue, app_handle);
    }
    EXPECT_GT(store.retired_waiting(), count - 10);

    // The editor reads (and deletes) what arrived; the engine sends more each time there is room.
    std::vector<std::pair<intptr_t, uint64_t>> returned;
    for (int round = 0; round < 100000; ++round) {
        for (auto r : take_returns(queue)) {
            returned.push_back(r);
            EXPECT_TRUE(store.release(r.first, r.second));
        }
        if (store.retired_waiting() == 0) break;
        const platform::audio_thread_scope audio;
        store.flush_retired(queue, app_handle);
    }
    EXPECT_EQ(store.retired_waiting(), 0);
    EXPECT_EQ(store.outstanding(), 0u) << "every snapshot came back and was deleted";
    ASSERT_EQ(returned.size(), made.size());
    // In the order they were retired (addresses only: the snapshots are gone).
    for (size_t i = 0; i < returned.size(); ++i)
        EXPECT_EQ(returned[i].first, reinterpret_cast<intptr_t>(made[i])) << i;
}

} // namespace
} // namespace kv
