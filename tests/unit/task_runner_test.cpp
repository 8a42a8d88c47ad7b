// The application's task runner: named workers whose sleeps end at shutdown and which are
// joined before anything they hold goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/tasks.h"
#include "base/thread.h"
#include "common/latch.h"
#include "shell/fake/fake_shell.h"
#include "shell/shell.h"

namespace {

using namespace std::chrono_literals;

using test_support::Latch;

TEST(TaskRunner, RunsNamedTasksAndJoinsThem) {
  shell::TaskRunner runner(shell::system_clock());
  std::string name;
  bool on_task = false;
  // The task writes name and on_task, which are plain variables. Reading them below relies on join
  // having returned true first, which orders the worker's writes before the reads.
  ASSERT_TRUE(runner
                  .start("updater",
                         [&] {
                           name = shell::current_thread_name();
                           on_task = runner.on_task_thread();
                         })
                  .ok());
  EXPECT_TRUE(runner.join(10s));
  EXPECT_EQ(name, "updater");
  EXPECT_TRUE(on_task);
  // The same question asked from the test's own thread: the answer depends on the calling thread,
  // not on whether the runner has had tasks.
  EXPECT_FALSE(runner.on_task_thread());
  EXPECT_EQ(runner.running(), 0u);
}

TEST(TaskRunner, StopEndsSleepsAtOnceAndRefusesNewTasks) {
  shell::TaskRunner runner(shell::system_clock());
  std::atomic<int> woke{0};
  std::atomic<bool> early{false};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runner
                    .start("",
                           [&] {
                             // sleep_for answers true after the full time and false when the stop
                             // cuts it short, so early turns true on a cut sleep.
                             early = !runner.sleep_for(std::chrono::hours(24));
                             ++woke;
                           })
                    .ok());
  }
  // A worker may not have reached its sleep yet. The result is the same, because a sleep begun
  // after the stop returns false too, as the 1 ms one below shows.
  runner.stop();
  EXPECT_TRUE(runner.join(10s));  // a day-long sleep does not hold the shutdown
  EXPECT_EQ(woke.load(), 3);
  EXPECT_TRUE(early.load());
  EXPECT_TRUE(runner.stopping());
  bool ran = false;
  EXPECT_FALSE(runner.start("late", [&] { ran = true; }).ok());
  EXPECT_FALSE(runner.sleep_for(1ms));
  EXPECT_FALSE(ran);
}

TEST(TaskRunner, BoundedJoinReportsATaskThatGoesOnAndNeverWaitsForItself) {
  shell::TaskRunner runner(shell::system_clock());
  Latch gate;
  ASSERT_TRUE(runner.start("stuck", [&] { gate.wait(); }).ok());
  // A join that times out gives up only the waiting: the task still counts as running, and the
  // runner still accepts the next start.
  EXPECT_FALSE(runner.join(20ms));
  EXPECT_EQ(runner.running(), 1u);

  // A task that joins the runner waits for the others, not for itself.
  std::atomic<bool> joined{false};
  // If the joiner counted itself, its join could only run out after 10 s and leave joined false.
  ASSERT_TRUE(runner.start("joiner", [&] { joined = runner.join(10s); }).ok());
  gate.release();
  EXPECT_TRUE(runner.join(10s));
  EXPECT_TRUE(joined.load());
}

TEST(TaskRunner, ReleasesCapturesBeforeATaskCountsAsEndedAndReportsFailures) {
  shell::TaskRunner runner(shell::system_clock());
  // The closure holds a second reference. A count of 1 right after the join shows that the closure
  // was destroyed before its task counted as ended.
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(runner.start("", [held] {}).ok());
  ASSERT_TRUE(runner.start("", [] { throw shell::TaskAbort{}; }).ok());
  // Capturing starts before the task does, since the worker may throw and log before start
  // returns.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(runner.start("boom", [] { throw std::runtime_error("bad"); }).ok());
  ASSERT_TRUE(runner.join(10s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[shell] task boom failed: bad\n");
  EXPECT_EQ(held.use_count(), 1);
}

TEST(TaskRunner, SleepsRunOnTheGivenClock) {
  shell::fake::FakeClock clock;
  clock.set_manual(true);
  shell::TaskRunner runner(clock);
  std::atomic<bool> slept{false};
  ASSERT_TRUE(runner.start("", [&] { slept = runner.sleep_for(5s); }).ok());
  // Time may move only once the task is asleep. Advanced earlier, the clock could pass the 5 s
  // before the sleep began, and the task would then wait for another 5 s.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  ASSERT_TRUE(runner.join(10s));
  EXPECT_TRUE(slept.load());

  // A manual-clock sleep that nobody advances still ends when the runner stops.
  ASSERT_TRUE(runner.start("", [&] { slept = runner.sleep_for(5s); }).ok());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  runner.stop();
  ASSERT_TRUE(runner.join(10s));
  // slept was left true by the first task, so false here was written by the second one.
  EXPECT_FALSE(slept.load());
}

TEST(TaskRunner, DestructionWaitsForTheTasks) {
  std::atomic<bool> finished{false};
  {
    // The inner scope destroys the runner while finished lives on, so the task can still write to
    // it during the destructor.
    shell::TaskRunner runner(shell::system_clock());
    ASSERT_TRUE(runner
                    .start("",
                           [&] {
                             if (runner.sleep_for(std::chrono::hours(1))) return;
                             // This sleep does not go through the runner, so a stop cannot shorten
                             // it. Only a destructor that really waits lets finished become true.
                             std::this_thread::sleep_for(20ms);  // still working after the stop
                             finished = true;
                           })
                    .ok());
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
