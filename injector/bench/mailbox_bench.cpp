// How fast the mailbox moves messages, how soon an idle receiver notices a
// stop (the contract says within 50 ms), how little CPU it uses meanwhile,
// and the cost of turning a full message of key records into terminal bytes.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "src/cmcl_mailbox.h"

using namespace injector;

namespace
{

// Each name joins the benchmark's tag to the process id, so concurrent runs of the benchmark never
// open each other's mailboxes; RemoveNames runs only after the inner block has destroyed every
// mailbox on that name.
std::string BenchName(const char *tag)
{
    return std::string("InjectorBench_") + tag + "_" + std::to_string(getpid());
}

void BM_PostThenReceive(benchmark::State &state)
{
    const std::string name = BenchName("round");
    {
        // Sender and receiver are built with the same slot count, slot size and name, so they work
        // on the same slots.
        CMclMailbox sender(kInjectorSlotCount, kInjectorSlotSize, name.c_str());
        CMclMailbox receiver(kInjectorSlotCount, kInjectorSlotSize, name.c_str());
        // By CreateEvent's arguments an auto-reset event, not set at the start; it is never set
        // here, so receive returns only for the posted message.
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        const injector_message message = MakeMessage(7, 0);
        injector_message taken;
        // One post and one receive per iteration on the same thread, so at most one slot is ever
        // in use and each item timed is one round trip.
        for (auto _ : state) {
            sender.post(&message, nullptr, INFINITE);
            receiver.receive(&taken, stop, INFINITE);
            benchmark::DoNotOptimize(taken.type);
        }
        state.SetItemsProcessed(state.iterations());
        CloseHandle(stop);
    }
    CMclMailbox::RemoveNames(name);
}
BENCHMARK(BM_PostThenReceive);

// No message is ever posted here, so only the stop event can end the receiver's wait.
void BM_StopNoticedByAnIdleReceiver(benchmark::State &state)
{
    const std::string name = BenchName("stop");
    {
        CMclMailbox receiver(kInjectorSlotCount, kInjectorSlotSize, name.c_str());
        // Auto-reset: the receiver's wake consumes the signal, so each iteration starts with the
        // event unset again.
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        for (auto _ : state) {
            std::chrono::steady_clock::time_point stopped;
            std::thread idle([&] {
                injector_message taken;
                receiver.receive(&taken, stop, INFINITE);
                const auto noticed = std::chrono::steady_clock::now();
                // Written by the idle thread and read only after join, which orders the write
                // before the read.
                stopped = noticed;
            });
            // Let the receiver settle into its wait before the stop comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The clock is read before SetEvent, so the reported time runs from the signal to
            // receive's return and includes the thread's wake-up; the 30 ms settle, thread start
            // and join stay out of it through UseManualTime.
            const auto signalled = std::chrono::steady_clock::now();
            SetEvent(stop);
            idle.join();
            state.SetIterationTime(std::chrono::duration<double>(stopped - signalled).count());
        }
        CloseHandle(stop);
    }
    CMclMailbox::RemoveNames(name);
}
BENCHMARK(BM_StopNoticedByAnIdleReceiver)->UseManualTime()->Unit(benchmark::kMillisecond);

// The share of one core an idle receiver uses while it waits: it wakes every
// slice to look at the stop event, but must not spin.
void BM_IdleReceiverCpuShare(benchmark::State &state)
{
    const std::string name = BenchName("idle");
    {
        CMclMailbox receiver(kInjectorSlotCount, kInjectorSlotSize, name.c_str());
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        double share = 0;
        for (auto _ : state) {
            // The thread's own CPU clock is read inside the idle thread, so only the waiting
            // thread's time is counted, not the benchmark's sleep.
            double cpu_seconds = 0;
            const auto started = std::chrono::steady_clock::now();
            std::thread idle([&] {
                timespec before{}, after{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
                injector_message taken;
                receiver.receive(&taken, stop, INFINITE);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
                // The nanosecond difference may be negative and carries the borrow: tv_sec 1 to 2
                // with tv_nsec 900000000 to 100000000 gives 1 + (-0.8) = 0.2 s.
                cpu_seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                              static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SetEvent(stop);
            idle.join();
            const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
            // CPU time over wall time, thread start and join included: 0.002 s of CPU over 0.2 s
            // gives a share of 0.01.
            share = cpu_seconds / waited.count();
        }
        state.counters["cpu_share"] = share;
        CloseHandle(stop);
    }
    CMclMailbox::RemoveNames(name);
}
// A single iteration, since each one lasts over 200 ms; the counter holds that run's share.
BENCHMARK(BM_IdleReceiverCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TerminalBytesForAFullMessage(benchmark::State &state)
{
    // Records alternate key-down and key-up, so only the even ones yield bytes; the characters
    // cycle through seven values.
    INPUT_RECORD records[kMaxRecordsPerMessage];
    for (DWORD i = 0; i < kMaxRecordsPerMessage; ++i) {
        records[i] = MakeKeyRecord(i % 2 == 0, 0xE7, static_cast<WCHAR>(0x00E9 + i % 7));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(TerminalBytesForRecords(records, kMaxRecordsPerMessage));
    }
    // Items count every record, the key-up records that yield nothing included.
    state.SetItemsProcessed(state.iterations() * kMaxRecordsPerMessage);
}
BENCHMARK(BM_TerminalBytesForAFullMessage);

} // namespace

BENCHMARK_MAIN();
