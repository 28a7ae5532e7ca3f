/*
 * Checks who hears a notification, in which order and with what data, by letting observers write
 * each call into a shared log that is then compared with the expected strings. Plain observers
 * stay on the list when told that the subject ends, while polite ones take themselves off. The
 * parameterised cases change the list in the middle of a walk, through Notify and NotifySafe
 * alike. An observer that dies before its subject must be off the list by then.
 */
#include "model/base/notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kv {
namespace {

// Records each call in a shared log as "name:code:data" and runs an optional action.
struct Observer : Notifiable {
    Observer(std::string name_, std::vector<std::string>& log_) : name(std::move(name_)), log(log_) {}
    int OnNotify(Notifier* notifier, int code, intptr_t data) override {
        // The entry goes in before the action runs, so calls nested inside the action appear after
        // the one that caused them, as a:35:128 before a:36:0.
        log.push_back(name + ":" + std::to_string(code) + ":" + std::to_string(data));
        // The action may destroy the notifier but not this observer, whose answer is still read
        // afterwards.
        if (action) action(notifier, code);
        return answer;
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void(Notifier*, int)> action;
    int answer = 0;
};

// Follows the rule every observer keeps: leaves on codes 8 and 16.
struct PoliteObserver : Observer {
    using Observer::Observer;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override {
        const int answer_ = Observer::OnNotify(notifier, code, data);
        // The notifier pointer is used on these two codes alone, so an action that destroys the
        // subject on code 31 leaves nothing here that touches it again.
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) notifier->RemoveObserver(this);
        return answer_;
    }
};

using Log = std::vector<std::string>;

TEST(Notifier, NotifiesInOrderAndAnswersWithTheLastObserver) {
    Log log;
    Notifier subject;
    EXPECT_EQ(subject.Notify(31, 1), 0); // no observers: nothing happens
    Observer a("a", log), b("b", log);
    a.answer = 5;
    b.answer = 7;
    subject.AddObserver(&a);
    subject.AddObserver(&b);
    subject.AddObserver(&a); // no duplicate check
    // The list is a, b, a, so the answer is 5 from the second call to a, not 7 from b.
    EXPECT_EQ(subject.Notify(9, 1), 5);
    EXPECT_EQ(log, (Log{"a:9:1", "b:9:1", "a:9:1"}));

    subject.RemoveObserver(&a); // only the first entry
    EXPECT_TRUE(subject.HasObserver(&a));
    EXPECT_EQ(subject.GetObserverCount(), 2u);
    subject.RemoveObserver(&a);
    subject.RemoveObserver(&a); // absent: nothing
    EXPECT_FALSE(subject.HasObserver(&a));
    EXPECT_EQ(subject.GetObserverCount(), 1u);
    subject.RemoveObserver(&b);
}

// Changes an observer makes to the list while being notified.
struct ListChangeCase {
    const char* what;
    int actor;  // index of the observer that acts
    int target; // observer it removes or adds, -1 for none
    bool add;   // adds instead of removing
    std::vector<std::string> calls;
};

void PrintTo(const ListChangeCase& c, std::ostream* os) {
    *os << c.what;
}

class NotifierListChange : public ::testing::TestWithParam<ListChangeCase> {};

TEST_P(NotifierListChange, WalksTheListAsItWasSkippingRemovedObservers) {
    const ListChangeCase& c = GetParam();
    for (bool safe : {false, true}) {
        Log log;
        Notifier subject;
        std::vector<std::unique_ptr<Observer>> obs;
        for (const char* n : {"a", "b", "c", "d"}) obs.push_back(std::make_unique<Observer>(n, log));
        for (int i = 0; i < 3; ++i) subject.AddObserver(obs[i].get()); // d starts outside
        Observer* target = c.target >= 0 ? obs[c.target].get() : nullptr;
        obs[c.actor]->action = [&, target](Notifier* n, int) {
            if (c.add)
                n->AddObserver(target);
            else
                n->RemoveObserver(target);
        };
        if (safe)
            subject.NotifySafe(31, 0);
        else
            subject.Notify(31, 0);
        Log names;
        for (const std::string& entry : log) names.push_back(entry.substr(0, 1));
        EXPECT_EQ(names, c.calls) << c.what << (safe ? " (NotifySafe)" : " (Notify)");
        // Plain observers ignore the ending code and die before the subject, which is declared
        // earlier, so they must leave here. Removing d when it was never added does nothing.
        for (auto& o : obs) subject.RemoveObserver(o.get());
        subject.RemoveObserver(obs[3].get());
    }
}

// Removing b during a's call must skip b and still reach c. Removing a during c's call affects an
// entry already passed, and must not change who is called.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierListChange,
    ::testing::Values(ListChangeCase{"removes itself", 0, 0, false, {"a", "b", "c"}},
                      ListChangeCase{"removes the next one", 0, 1, false, {"a", "c"}},
                      ListChangeCase{"removes the last one", 1, 2, false, {"a", "b"}},
                      ListChangeCase{"removes an earlier one", 2, 0, false, {"a", "b", "c"}},
                      ListChangeCase{
                          "adds one: heard from the next notification on", 1, 3, true, {"a", "b", "c"}}));

TEST(Notifier, ObserverDestroyingTheSubjectStopsTheWalk) {
    Log log;
    auto subject = std::make_unique<Notifier>();
    PoliteObserver a("a", log), b("b", log);
    a.action = [&](Notifier*, int code) {
        // The reset sends code 8 to a while its call for 31 is still running; the check on 31
        // keeps that inner call from resetting again.
        if (code == 31) subject.reset();
    };
    subject->AddObserver(&a);
    subject->AddObserver(&b);
    subject->Notify(31, 0);
    // a ended the subject from inside; both observers heard the end, b never heard 31.
    EXPECT_EQ(log, (Log{"a:31:0", "a:8:0", "b:8:0"}));
}

TEST(Notifier, NotifyAllAndDetachCallsTheFirstUntilEmpty) {
    Log log;
    Notifier subject;
    PoliteObserver a("a", log), b("b", log);
    subject.AddObserver(&a);
    subject.AddObserver(&b);
    subject.AddObserver(&a);
    // Each call takes off the first entry of its observer: a, b, a becomes b, a, then a, then
    // nothing, so a hears the code twice.
    subject.NotifyAllAndDetach(NOTIFY_DETACH);
    EXPECT_EQ(log, (Log{"a:16:0", "b:16:0", "a:16:0"}));
    EXPECT_EQ(subject.GetObserverCount(), 0u);
}

TEST(Notifier, AnObserverThatStaysIsTakenOffSoTheLoopEnds) {
    Log log;
    Notifier subject;
    Observer stubborn("s", log);
    PoliteObserver polite("p", log);
    subject.AddObserver(&stubborn);
    subject.AddObserver(&polite);
    // The stubborn observer would stay first for ever if this call did not take it off itself.
    subject.NotifyAllAndDetach(NOTIFY_DETACH);
    EXPECT_EQ(log, (Log{"s:16:0", "p:16:0"}));
    EXPECT_EQ(subject.GetObserverCount(), 0u);
}

TEST(Notifier, DestructionAnnouncesTheEndToEveryObserver) {
    Log log;
    PoliteObserver a("a", log), b("b", log);
    {
        Notifier2 subject;
        subject.AddObserver(&a);
        subject.AddObserver(&b);
    }
    EXPECT_EQ(log, (Log{"a:8:0", "b:8:0"}));
}

TEST(Notifier, NestedNotificationFromAnObserver) {
    Log log;
    Notifier subject;
    Observer a("a", log), b("b", log);
    a.action = [&](Notifier* n, int code) {
        // Notifying 36 calls a again, and the check on 35 ends the recursion there. b is removed
        // before the inner call and hears neither code.
        if (code == 35) {
            n->RemoveObserver(&b);
            n->Notify(36, 0);
        }
    };
    subject.AddObserver(&a);
    subject.AddObserver(&b);
    subject.Notify(35, 128);
    EXPECT_EQ(log, (Log{"a:35:128", "a:36:0"}));
    subject.RemoveObserver(&a);
}

} // namespace
} // namespace kv
