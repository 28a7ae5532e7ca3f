// Editor notifications to the voice copies of a module: the copies share their module's handle, so
// the message names the copy in its payload; and a copy whose voice is suspended must not keep the
// notice until its voice plays again.

#include "engine/scheduler.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kv {
namespace {

using test::engine_harness;
using test::ug_test_recorder;
using notices = std::vector<std::pair<int32_t, int32_t>>;

std::unique_ptr<ug_test_recorder> copy_of(ug_test_recorder& m) {
    std::unique_ptr<ug_base> copy = m.clone();
    return std::unique_ptr<ug_test_recorder>(static_cast<ug_test_recorder*>(copy.release()));
}

TEST(VoiceNotifications, EachCopyHearsWhatWasSentToIt) {
    engine_harness h(96);
    auto* first = h.add<ug_test_recorder>(1);
    std::unique_ptr<ug_test_recorder> second = copy_of(*first);
    std::unique_ptr<ug_test_recorder> third = copy_of(*first);
    ASSERT_EQ(second->handle, first->handle);
    third->send_notify(5, 6);
    second->send_notify(3, 4);
    first->send_notify(1, 2);
    EXPECT_EQ(first->trace.notifications, (notices{{1, 2}}));
    EXPECT_EQ(second->trace.notifications, (notices{{3, 4}}));
    EXPECT_EQ(third->trace.notifications, (notices{{5, 6}}));
}

TEST(VoiceNotifications, ASuspendedModuleTakesTheNoticeAtOnceAtThePresent) {
    engine_harness h(96);
    auto* first = h.add<ug_test_recorder>(1);
    std::unique_ptr<ug_test_recorder> copy = copy_of(*first);
    h.start();
    h.step(96);
    first->suspend();
    copy->suspend();
    h.step(96 * 2);
    first->send_notify(1, 2);
    copy->send_notify(3, 4);
    h.step(96);
    EXPECT_EQ(first->trace.notifications, (notices{{1, 2}}));
    EXPECT_EQ(copy->trace.notifications, (notices{{3, 4}}));
    // Brought to the present: what it passes on is not dated in its voice's past.
    EXPECT_EQ(first->clock, 96 * 3);
    EXPECT_FALSE(first->has_events());
}

} // namespace
} // namespace kv
