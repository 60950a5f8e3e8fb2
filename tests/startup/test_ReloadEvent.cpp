// The reload notification: one call per subscription, in order, and a throwing subscriber.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "startup/ReloadEvent.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::LogLevel;

TEST(ReloadEvent, CallsEachSubscriberOnceInOrder) {
    ReloadEvent event;
    std::string calls;
    event.Subscribe([&] { calls += 'a'; });
    event.Subscribe([&] {
        calls += 'b';
        for (int i = 0; i < 8; ++i) event.Subscribe([&] { calls += 'c'; });  // during the raise: dropped with the rest
    });
    const auto left = event.Subscribe([&] { calls += 'x'; });
    event.Subscribe([&] { calls += 'd'; });
    EXPECT_TRUE(event.Unsubscribe(left));
    EXPECT_FALSE(event.Unsubscribe(left));

    event.Raise();
    EXPECT_EQ(calls, "abd");
    event.Raise();
    EXPECT_EQ(calls, "abd");
}

TEST(ReloadEvent, AThrowingSubscriberIsLoggedAndEndsTheRaise) {
    // A native exception is logged; anything else (a script runtime's own error) passes to its
    // catcher. Either way the raise ends and every subscription is dropped.
    const struct {
        const char* name;
        void (*raise)();
        const char* logged;  // null: passes through unlogged
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("subscriber failed"); }, "subscriber failed"},
        {"other value", [] { throw 7; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReloadEvent event;
        std::string calls;
        event.Subscribe([&] { calls += 'a'; });
        event.Subscribe(c.raise);
        event.Subscribe([&] { calls += 'c'; });

        if (c.logged) {
            event.Raise();
            EXPECT_EQ(log.texts(LogLevel::Exception), std::vector<std::string>{c.logged});
        } else {
            EXPECT_THROW(event.Raise(), int);
            EXPECT_TRUE(log.texts(LogLevel::Exception).empty());
        }
        EXPECT_EQ(calls, "a");

        event.Subscribe([&] { calls += 'n'; });
        event.Raise();  // the earlier subscriptions were dropped all the same
        EXPECT_EQ(calls, "an");
    }
}

}  // namespace
}  // namespace qor::test
