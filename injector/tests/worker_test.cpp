// The worker run in-process: its debugger texts, exit codes, what it takes
// from the mailbox, and its stop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "src/injector_worker.h"
#include "test_support.h"

using namespace injector;
using namespace injector_test;

namespace
{

// Every test gets this process's mailbox name, a fresh debug log named through INJECTOR_DEBUG_LOG
// for the worker to write to, and an unsignalled stop event.
class Worker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name_ = ProcessMailboxName(getpid());
        log_ = TemporaryPath("worker");
        setenv("INJECTOR_DEBUG_LOG", log_.c_str(), 1);
        stop_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(stop_);
        unsetenv("INJECTOR_DEBUG_LOG");
        unlink(log_.c_str());
        // Leftovers are listed before RemoveMailbox runs, so the check reflects what the test left
        // behind; the removal still happens on failure so the next test starts clean.
        std::vector<std::string> left = MailboxLeftovers(name_);
        RemoveMailbox(name_);
        EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << ::testing::PrintToString(left);
    }
    std::string name_;
    std::string log_;
    HANDLE stop_ = nullptr;
};

TEST_F(Worker, AMailboxOfOtherDimensionsEndsItWith1638)
{
    // A 40-slot mailbox already holds the worker's name; the worker must refuse it without taking
    // the posted message, which is why read_index stays 0.
    CMclMailbox forty(40, kInjectorSlotSize, name_.c_str());
    ASSERT_EQ(forty.status(), ERROR_SUCCESS);
    const injector_message message = MakeMessage(0, 0);
    ASSERT_TRUE(forty.post(&message, nullptr, 0));
    InjectorWorker worker(INVALID_HANDLE_VALUE, stop_);
    EXPECT_EQ(worker.run(), kWorkerExitNoMailbox);
    EXPECT_EQ(ReadFile(log_),
              "Parley's injector DLL could not start IPC: [87] The mailbox exists with other "
              "dimensions.\n");
    EXPECT_EQ(forty.pending(), 1);
    EXPECT_EQ(forty.header()->read_index, 0u);
}

TEST_F(Worker, AStopWithMessagesPendingLeavesThemThere)
{
    CMclMailbox sender(kInjectorSlotCount, kInjectorSlotSize, name_.c_str());
    const injector_message message = MakeMessage(7, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.post(&message, nullptr, 0));
    // Stop is signalled before run, so the worker reports ready and returns without taking any of
    // the three messages.
    SetEvent(stop_);
    InjectorWorker worker(INVALID_HANDLE_VALUE, stop_);
    EXPECT_EQ(worker.run(), kWorkerExitNormal);
    EXPECT_EQ(ReadFile(log_), "Parley's injector DLL loaded and ready.\n");
    EXPECT_EQ(sender.pending(), 3);
    EXPECT_EQ(sender.header()->read_index, 0u);
}

TEST_F(Worker, MessagesItCannotUseAreTakenAndIgnored)
{
    InjectorWorker worker(INVALID_HANDLE_VALUE, stop_);
    KernelThread thread(&worker);
    ASSERT_EQ(thread.status(), ERROR_SUCCESS);
    // Waiting for "ready" before opening the mailbox means ERROR_ALREADY_EXISTS shows the worker's
    // thread made it.
    ASSERT_TRUE(WaitForFileText(log_, "loaded and ready", 10000));
    CMclMailbox sender(kInjectorSlotCount, kInjectorSlotSize, name_.c_str());
    ASSERT_EQ(sender.status(), ERROR_ALREADY_EXISTS);
    // Unknown type, too many records, records with no console to write to,
    // and a control event of an unknown code. (Codes 0 and 1 are not sent
    // here: they would signal the process group of whoever runs the tests.)
    for (const injector_message &message :
         {MakeMessage(7, 0), MakeMessage(0, kMaxRecordsPerMessage + 1), MakeMessage(0, 3),
          MakeMessage(1, 9)}) {
        ASSERT_TRUE(sender.post(&message, nullptr, INFINITE));
    }
    // Polls for up to about 10 s in 5 ms steps until the worker has taken all four messages.
    for (int waited = 0; sender.header()->read_index != 4 && waited < 10000; waited += 5)
        usleep(5000);
    EXPECT_EQ(sender.header()->read_index, 4u);
    SetEvent(stop_);
    EXPECT_EQ(thread.Wait(INFINITE), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    GetExitCodeThread(thread.handle(), &exit_code);
    EXPECT_EQ(exit_code, kWorkerExitNormal);
}

} // namespace
