// The injector in real console programs: each test starts the test console
// on a pseudo-terminal of its own (its controlling terminal) with the library
// loaded, drives it through injector-send or the sender library, and checks
// what the program receives and what is left in /dev/shm at the end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sender/injector_sender.h"
#include "test_support.h"

using namespace injector;
using namespace injector_test;

namespace
{

constexpr int kWaitMs = 15000;
const char kReadyText[] = "Parley's injector DLL loaded and ready.";

bool TiocstiAllowed()
{
    if (geteuid() == 0) return true; // CAP_SYS_ADMIN passes the restriction
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    int value = 1;
    return !(setting >> value) || value != 0;
}

std::string Pid(pid_t pid)
{
    return std::to_string(pid);
}

// The hex of every BYTES[...] report, in order.
std::string RawBytesReported(const std::string &output)
{
    std::string hex;
    for (std::size_t at = output.find("BYTES["); at != std::string::npos;
         at = output.find("BYTES[", at + 1)) {
        std::size_t end = output.find(']', at);
        if (end == std::string::npos) break;
        hex += output.substr(at + 6, end - at - 6);
    }
    return hex;
}

// True once the main thread of `pid` blocks in a futex wait (syscall 202 on
// x86-64): after an unload request, that is the wait for the worker.
bool MainThreadWaitsOnFutex(pid_t pid, int timeout_ms)
{
    const std::string path = "/proc/" + Pid(pid) + "/task/" + Pid(pid) + "/syscall";
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        std::ifstream in(path);
        std::string number;
        if (in >> number && number == "202") return true;
        usleep(5000);
    }
    return false;
}

// The signals each thread of `pid` blocks ("SigBlk" of its status), by thread.
std::map<pid_t, unsigned long long> BlockedSignalsByThread(pid_t pid)
{
    std::map<pid_t, unsigned long long> blocked;
    const std::string tasks = "/proc/" + Pid(pid) + "/task";
    DIR *directory = opendir(tasks.c_str());
    if (directory == nullptr) return blocked;
    while (dirent *entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 7, "SigBlk:") == 0) {
                blocked[std::stoi(entry->d_name)] = std::stoull(line.substr(7), nullptr, 16);
            }
        }
    }
    closedir(directory);
    return blocked;
}

unsigned long long SignalBit(int number)
{
    return 1ull << (number - 1);
}

// Stops a child process and returns once it is stopped.
void StopProcess(pid_t pid)
{
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
}

std::vector<INPUT_RECORD> Typed(const std::string &text)
{
    std::vector<INPUT_RECORD> records;
    RecordsForText(text, &records);
    return records;
}

class InjectorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TiocstiAllowed())
            GTEST_SKIP() << "TIOCSTI is restricted on this kernel for non-root users";
    }

    // Every mailbox a test's processes may have made is checked and removed,
    // whether or not the test got to its end.
    void TearDown() override
    {
        for (const std::string &name : mailboxes_) {
            std::vector<std::string> left = MailboxLeftovers(name);
            RemoveMailbox(name);
            if (expect_clean_) {
                EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << ::testing::PrintToString(left);
            }
        }
    }

    std::unique_ptr<ConsoleSession> Start(ConsoleOptions options = ConsoleOptions())
    {
        auto session = std::make_unique<ConsoleSession>(options);
        Watch(session->pid(), options.run_as_uid != 0 ? options.run_as_uid : geteuid());
        return session;
    }

    void Watch(pid_t pid, uid_t uid = geteuid())
    {
        mailboxes_.push_back(ProcessMailboxName(pid, uid));
    }

    static void ExpectReady(ConsoleSession &console)
    {
        ASSERT_TRUE(console.WaitForOutput("READY pid=", kWaitMs)) << console.output();
        ASSERT_TRUE(WaitForFileText(console.debug_log(), kReadyText, kWaitMs))
            << ReadFile(console.debug_log());
    }

    // Ends the program the way a user would (it leaves its main loop and exits).
    static void EndNormally(ConsoleSession &console)
    {
        kill(console.pid(), SIGUSR1);
        EXPECT_EQ(console.WaitForExit(kWaitMs), 0) << console.output();
    }

    std::vector<std::string> mailboxes_;
    bool expect_clean_ = true;
};

TEST_F(InjectorEndToEnd, TypedTextReachesTheProgramAsLines)
{
    auto console = Start();
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());
    std::string longer;
    for (int i = 0; i < 300; ++i)
        longer += static_cast<char>('a' + i % 26);
    const std::string beyond_ascii = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E";
    struct Case {
        const char *what;
        std::vector<std::string> actions;
        std::string line; // as the program reports it
    };
    const Case cases[] = {
        {"a line", {"--line", "hello world"}, "hello world"},
        {"characters beyond ASCII, up to one outside the 16-bit range",
         {"-t", beyond_ascii, "-k", "enter"},
         beyond_ascii},
        {"backspace is the terminal's erase character; tab arrives as itself",
         {"-t", "abc", "-k", "backspace", "-t", "d", "-k", "tab", "-t", "e", "-k", "enter"},
         "abd\\x09e"},
        {"more text than one message holds, whole and in order", {"--line", longer}, longer},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments{pid};
        arguments.insert(arguments.end(), c.actions.begin(), c.actions.end());
        EXPECT_EQ(RunSend(arguments), 0) << c.what;
        EXPECT_TRUE(console->WaitForOutput("LINE[" + c.line + "]", kWaitMs)) << c.what << "\n"
                                                                             << console->output();
    }
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, KeysArriveAsTheTerminalsBytes)
{
    ConsoleOptions options;
    options.arguments = {"--raw"};
    auto console = Start(options);
    ExpectReady(*console);
    EXPECT_EQ(RunSend({Pid(console->pid()),
                       "-k",
                       "up",
                       "-k",
                       "down",
                       "-k",
                       "right",
                       "-k",
                       "left",
                       "-k",
                       "home",
                       "-k",
                       "end",
                       "-k",
                       "delete",
                       "-k",
                       "pageup",
                       "-k",
                       "pagedown",
                       "-k",
                       "backspace",
                       "-k",
                       "tab",
                       "-k",
                       "escape",
                       "-k",
                       "enter",
                       "-k",
                       "ctrl+a",
                       "-t",
                       "\xC3\xA9"}),
              0);
    const std::string expected = "1b5b41"
                                 "1b5b42"
                                 "1b5b43"
                                 "1b5b44"
                                 "1b5b48"
                                 "1b5b46"
                                 "1b5b337e"
                                 "1b5b357e"
                                 "1b5b367e"
                                 "7f"
                                 "09"
                                 "1b"
                                 "0d"
                                 "01"
                                 "c3a9";
    // Each key arrives in a report of its own or with others; all of them come.
    for (int waited = 0;
         RawBytesReported(console->output()).size() < expected.size() && waited < kWaitMs;
         waited += 50) {
        console->WaitForOccurrences("BYTES[", CountOccurrences(console->output(), "BYTES[") + 1,
                                    50);
    }
    EXPECT_EQ(RawBytesReported(console->output()), expected) << console->output();
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, ControlEventsSignalTheForegroundGroup)
{
    auto console = Start();
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());

    // The worker blocks every signal, so the program's own thread gets them.
    const unsigned long long program_signals = SignalBit(SIGINT) | SignalBit(SIGQUIT) |
                                               SignalBit(SIGTERM) | SignalBit(SIGHUP) |
                                               SignalBit(SIGUSR1);
    const auto blocked = BlockedSignalsByThread(console->pid());
    ASSERT_EQ(blocked.size(), 2u) << "the program's thread and the worker";
    for (const auto &thread : blocked) {
        const bool main_thread = thread.first == console->pid();
        EXPECT_EQ(thread.second & program_signals, main_thread ? 0 : program_signals)
            << "thread " << thread.first << " blocks " << std::hex << thread.second;
    }

    // Every process of the foreground group gets Ctrl+C, a child of the program too.
    EXPECT_EQ(RunSend({pid, "--line", "spawn-idle"}), 0);
    ASSERT_TRUE(console->WaitForOutput("CHILD-IDLE", kWaitMs)) << console->output();
    EXPECT_EQ(RunSend({pid, "--ctrl-c"}), 0);
    EXPECT_TRUE(console->WaitForOutput("SIGINT", kWaitMs)) << console->output();
    EXPECT_TRUE(console->WaitForOutput("CHILD-INTERRUPTED", kWaitMs)) << console->output();
    EXPECT_EQ(RunSend({pid, "--ctrl-break"}), 0);
    EXPECT_TRUE(console->WaitForOutput("SIGQUIT", kWaitMs)) << console->output();

    // Another control code does nothing; the line after it still arrives.
    EXPECT_EQ(RunSend({pid, "--message", "1:5", "--line", "after-code-5"}), 0);
    ASSERT_TRUE(console->WaitForOutput("LINE[after-code-5]", kWaitMs)) << console->output();
    EXPECT_EQ(CountOccurrences(console->output(), "SIGINT"), 1);
    EXPECT_EQ(CountOccurrences(console->output(), "SIGQUIT"), 1);

    // Ctrl+C typed as a key is the terminal's interrupt character.
    EXPECT_EQ(RunSend({pid, "-k", "ctrl+c"}), 0);
    EXPECT_TRUE(console->WaitForOccurrences("SIGINT", 2, kWaitMs)) << console->output();
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, WithoutATerminalTextIsDroppedAndEventsReachTheOwnGroup)
{
    ConsoleOptions options;
    options.controlling_terminal = false;
    options.arguments = {"--idle"};
    auto console = Start(options);
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());
    // The text is taken and goes nowhere; the worker carries on.
    EXPECT_EQ(RunSend({pid, "--line", "nowhere"}), 0);
    EXPECT_EQ(RunSend({pid, "--ctrl-c"}), 0);
    EXPECT_TRUE(console->WaitForOutput("SIGINT", kWaitMs)) << console->output();
    EXPECT_EQ(RunSend({pid, "--ctrl-break"}), 0);
    EXPECT_TRUE(console->WaitForOutput("SIGQUIT", kWaitMs)) << console->output();
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, UnknownAndOversizedMessagesAreTakenAndIgnored)
{
    auto console = Start();
    ExpectReady(*console);
    InjectorSender sender(console->pid());
    ASSERT_EQ(sender.status(), ERROR_ALREADY_EXISTS);

    injector_message oversized = MakeMessage(kMessageInputRecords, kMaxRecordsPerMessage + 1);
    for (INPUT_RECORD &record : oversized.records)
        record = MakeKeyRecord(true, 'Z', u'z');
    ASSERT_TRUE(sender.SendMessage(oversized));
    injector_message unknown = oversized;
    unknown.type = 7;
    ASSERT_TRUE(sender.SendMessage(unknown));
    ASSERT_TRUE(sender.SendRecords(Typed("marker\n")));

    ASSERT_TRUE(console->WaitForOutput("LINE[", kWaitMs)) << console->output();
    EXPECT_TRUE(console->WaitForOutput("LINE[marker]", kWaitMs)) << console->output();
    EXPECT_EQ(console->output().find("zz"), std::string::npos) << console->output();
    EXPECT_TRUE(sender.WaitUntilTaken(kWaitMs));
    EXPECT_EQ(sender.mailbox().header()->read_index, 3u);

    // The same through injector-send: a bare type-7 message, then a line.
    EXPECT_EQ(RunSend({Pid(console->pid()), "--message", "7:3", "--line", "after-seven"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[after-seven]", kWaitMs)) << console->output();
    EXPECT_EQ(sender.mailbox().header()->read_index, 5u);
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, SenderCreatesTheMailboxFirst)
{
    ConsoleOptions options;
    options.hold_before_exec = true;
    auto console = Start(options);
    auto sender = std::make_unique<InjectorSender>(console->pid());
    ASSERT_EQ(sender->status(), ERROR_SUCCESS);
    EXPECT_TRUE(sender->creator());
    // Sent before the program even started: it waits in the mailbox.
    ASSERT_TRUE(sender->SendRecords(Typed("sent-early\n")));

    console->Release();
    ExpectReady(*console);
    EXPECT_TRUE(console->WaitForOutput("LINE[sent-early]", kWaitMs)) << console->output();

    EXPECT_EQ(RunSend({Pid(console->pid()), "--line", "sent-later"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[sent-later]", kWaitMs)) << console->output();
    EndNormally(*console);

    // The sender still holds the mailbox; it goes with the sender.
    EXPECT_FALSE(MailboxLeftovers(ProcessMailboxName(console->pid())).empty());
    const std::string name = ProcessMailboxName(console->pid());
    sender.reset();
    EXPECT_TRUE(MailboxLeftovers(name).empty());
}

TEST_F(InjectorEndToEnd, InjectorCreatesTheMailboxFirst)
{
    auto console = Start();
    ExpectReady(*console);
    InjectorSender sender(console->pid());
    ASSERT_EQ(sender.status(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(sender.creator());
    const mailbox_header *header = sender.mailbox().header();
    EXPECT_EQ(header->slot_count, 50u);
    EXPECT_EQ(header->slot_size, 1608u);
    EXPECT_EQ(header->header_size, 20u);
    EXPECT_EQ(header->read_index, 0u);
    EXPECT_EQ(header->write_index, 0u);
    // 50 slots of 1608 bytes after the 20-byte header; the mutex's own object.
    struct stat status {
    };
    const std::string name = ProcessMailboxName(console->pid());
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 80420);
    ASSERT_EQ(stat(("/dev/shm/MailboxGuardMutex::" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 64);

    ASSERT_TRUE(sender.SendRecords(Typed("first\n")));
    EXPECT_TRUE(console->WaitForOutput("LINE[first]", kWaitMs)) << console->output();
    EXPECT_EQ(header->write_index, 1u);
    EXPECT_TRUE(sender.WaitUntilTaken(kWaitMs));
    EXPECT_EQ(header->read_index, 1u);
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, MailboxWithOtherDimensionsIsRefused)
{
    ConsoleOptions options;
    options.hold_before_exec = true;
    auto console = Start(options);
    auto sender = std::make_unique<InjectorSender>(console->pid(), nullptr, 40);
    ASSERT_EQ(sender->status(), ERROR_SUCCESS);
    ASSERT_TRUE(sender->SendRecords(Typed("never\n")));

    console->Release();
    ASSERT_TRUE(
        WaitForFileText(console->debug_log(),
                        "Parley's injector DLL could not start IPC: [87] The mailbox exists "
                        "with other dimensions.",
                        kWaitMs))
        << ReadFile(console->debug_log());
    EXPECT_EQ(ReadFile(console->debug_log()).find(kReadyText), std::string::npos);
    // The worker has ended without reading anything.
    EXPECT_EQ(sender->mailbox().pending(), 1);
    EXPECT_EQ(sender->mailbox().header()->read_index, 0u);
    ASSERT_TRUE(console->WaitForOutput("READY pid=", kWaitMs));
    EndNormally(*console);
    EXPECT_EQ(console->output().find("LINE[never]"), std::string::npos);
    const std::string name = ProcessMailboxName(console->pid());
    sender.reset();
    EXPECT_TRUE(MailboxLeftovers(name).empty());
}

TEST_F(InjectorEndToEnd, StopLeavesPendingMessagesUndelivered)
{
    ConsoleOptions options;
    options.preload = false;
    options.arguments = {"--dlopen", InjectorLibrary()};
    auto console = Start(options);
    ExpectReady(*console);
    const pid_t pid = console->pid();
    InjectorSender sender(pid);
    ASSERT_EQ(sender.status(), ERROR_ALREADY_EXISTS);

    // Three messages wait while the program is stopped; then the guard mutex,
    // held here, keeps the worker from taking more than the one it counts.
    ASSERT_NO_FATAL_FAILURE(StopProcess(pid));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.SendRecords(Typed("pending\n")));
    HANDLE guard = TakeGuardMutex(ProcessMailboxName(pid));
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(kill(pid, SIGCONT), 0);

    // Unload: the stop event is signalled and the program waits for the worker.
    console->Type("unload\n");
    ASSERT_TRUE(console->WaitForOutput("LINE[unload]", kWaitMs)) << console->output();
    EXPECT_TRUE(MainThreadWaitsOnFutex(pid, kWaitMs));
    ReleaseMutex(guard);
    CloseHandle(guard);
    EXPECT_TRUE(console->WaitForOutput("UNLOADED", kWaitMs)) << console->output();

    const LONG pending = sender.mailbox().pending();
    const DWORD taken = sender.mailbox().header()->read_index;
    EXPECT_GE(pending, 2);
    EXPECT_EQ(static_cast<DWORD>(pending) + taken, 3u);
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, TheFiftyFirstSendWaitsForTheWorker)
{
    auto console = Start();
    ExpectReady(*console);
    const pid_t pid = console->pid();
    InjectorSender sender(pid);
    ASSERT_EQ(sender.status(), ERROR_ALREADY_EXISTS);

    // With the worker stopped, 50 messages fill every slot.
    ASSERT_NO_FATAL_FAILURE(StopProcess(pid));
    std::string expected;
    for (int i = 0; i < 51; ++i)
        expected += static_cast<char>('a' + i % 26);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(sender.SendRecords(Typed(expected.substr(i, 1)), 0)) << "message " << i;
    }
    EXPECT_FALSE(sender.SendRecords(Typed(expected.substr(50, 1)), 200));

    bool sent = false;
    std::thread fifty_first([&] { sent = sender.SendRecords(Typed(expected.substr(50, 1))); });
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    fifty_first.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(sender.SendRecords(Typed("\n")));
    EXPECT_TRUE(console->WaitForOutput("LINE[" + expected + "]", kWaitMs)) << console->output();
    EndNormally(*console);
}

// A program that takes nothing (stopped here; hung, in life) fills its 50
// slots: the tool gives up after its wait with status 3 and says why.
TEST_F(InjectorEndToEnd, AProgramThatTakesNothingFailsTheToolWithStatusThree)
{
    auto console = Start();
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());
    ASSERT_NO_FATAL_FAILURE(StopProcess(console->pid()));
    std::string errors;
    EXPECT_EQ(RunSend({pid, "-w", "300", "-t", std::string(3000, 'x')}, &errors), 3);
    EXPECT_NE(errors.find("no free slot in the mailbox of process " + pid), std::string::npos)
        << errors;
    // What fitted arrives once the program runs again.
    ASSERT_EQ(kill(console->pid(), SIGCONT), 0);
    EXPECT_EQ(RunSend({pid, "-k", "enter"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[xxxx", kWaitMs)) << console->output();
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, SenderThatDiesHoldingTheGuardMutex)
{
    auto console = Start();
    ExpectReady(*console);
    const pid_t pid = console->pid();

    // A sender that ends holding the mutex and the mailbox.
    ASSERT_TRUE(RunInChild([&] {
        auto *sender = new InjectorSender(pid);
        return sender->usable() && TakeGuardMutex(ProcessMailboxName(pid)) != nullptr;
    }));

    EXPECT_EQ(RunSend({Pid(pid), "--line", "after-the-death"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[after-the-death]", kWaitMs)) << console->output();
    EXPECT_EQ(RunSend({Pid(pid), "--line", "and-again"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[and-again]", kWaitMs)) << console->output();
    // The dead sender's share is given up with its mutex: nothing stays behind.
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, ChildProcessesRunNoInjectorOfTheirOwn)
{
    auto console = Start();
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());

    EXPECT_EQ(RunSend({pid, "--line", "spawn"}), 0);
    ASSERT_TRUE(console->WaitForOutput("SPAWNED-CHILD-ENDED status=0", kWaitMs))
        << console->output();
    EXPECT_NE(console->output().find("preload=[]"), std::string::npos) << console->output();
    EXPECT_NE(console->output().find("CHILD-INJECTOR=no"), std::string::npos) << console->output();
    const std::size_t at = console->output().find("CHILD pid=");
    ASSERT_NE(at, std::string::npos);
    Watch(static_cast<pid_t>(std::stol(console->output().substr(at + 10))));

    // A child made by fork alone ends without touching its parent's injector.
    EXPECT_EQ(RunSend({pid, "--line", "fork"}), 0);
    ASSERT_TRUE(console->WaitForOutput("FORKED-CHILD-ENDED status=0", kWaitMs))
        << console->output();
    EXPECT_EQ(RunSend({pid, "--line", "after-fork"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[after-fork]", kWaitMs)) << console->output();

    EXPECT_EQ(CountOccurrences(ReadFile(console->debug_log()), kReadyText), 1);
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, UnloadStopsTheWorkerAndRemovesTheMailbox)
{
    ConsoleOptions options;
    options.preload = false;
    options.arguments = {"--dlopen", InjectorLibrary()};
    auto console = Start(options);
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());
    EXPECT_EQ(RunSend({pid, "--line", "loaded"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[loaded]", kWaitMs)) << console->output();

    EXPECT_EQ(RunSend({pid, "--line", "unload"}), 0);
    ASSERT_TRUE(console->WaitForOutput("UNLOADED", kWaitMs)) << console->output();
    EXPECT_TRUE(MailboxLeftovers(ProcessMailboxName(console->pid())).empty());

    // No one serves the mailbox any more: a sender says so and cleans up.
    std::string errors;
    EXPECT_EQ(RunSend({pid, "--drain", "300", "--line", "unheard"}, &errors), 3);
    EXPECT_NE(errors.find("did not take the messages"), std::string::npos) << errors;
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, AnInterruptedSenderGivesItsShareBack)
{
    // A program without an injector: the sender makes the mailbox and waits,
    // for someone to take its message or for a free slot, until interrupted.
    ConsoleOptions options;
    options.preload = false;
    options.arguments = {"--idle"};
    auto console = Start(options);
    ASSERT_TRUE(console->WaitForOutput("READY pid=", kWaitMs)) << console->output();
    const std::string name = ProcessMailboxName(console->pid());
    std::vector<std::string> fifty_one{Pid(console->pid())};
    for (int i = 0; i < 51; ++i)
        fifty_one.insert(fifty_one.end(), {"-m", "7:0"});
    struct Case {
        const char *waiting_for;
        std::vector<std::string> arguments;
        LONG pending; // once the sender waits
        int signal_number;
    };
    const Case cases[] = {
        {"the messages to be taken",
         {Pid(console->pid()), "--drain", "60000", "-l", "unheard"},
         1,
         SIGINT},
        {"a free slot", fifty_one, 50, SIGTERM},
    };
    for (const Case &c : cases) {
        pid_t sender = StartSend(c.arguments);
        ASSERT_GT(sender, 0);
        {
            // Watched through a share of our own, given back before the signal.
            for (int waited = 0; MailboxLeftovers(name).size() < 4 && waited < kWaitMs;
                 waited += 5) {
                usleep(5000);
            }
            InjectorSender watcher(console->pid());
            ASSERT_EQ(watcher.status(), ERROR_ALREADY_EXISTS) << c.waiting_for;
            for (int waited = 0; watcher.mailbox().pending() < c.pending && waited < kWaitMs;
                 waited += 5) {
                usleep(5000);
            }
            ASSERT_EQ(watcher.mailbox().pending(), c.pending) << c.waiting_for;
        }
        ASSERT_EQ(kill(sender, c.signal_number), 0);
        // It ends by the signal, as an interrupted tool does, but lets go first.
        EXPECT_EQ(WaitForProcess(sender), 128 + c.signal_number) << c.waiting_for;
        EXPECT_TRUE(MailboxLeftovers(name).empty())
            << c.waiting_for << ": " << ::testing::PrintToString(MailboxLeftovers(name));
    }
    EndNormally(*console);
}

TEST(InjectorSend, RefusesBadRequestsWithAClearMessage)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message;
    };
    const std::string me = Pid(getpid());
    const Case cases[] = {
        {{}, 2, "usage:"},
        {{me}, 2, "usage:"},
        {{"12x", "-t", "a"}, 2, "bad process ID"},
        {{"0", "-t", "a"}, 2, "bad process ID"},
        {{me, "-k", "f13"}, 2, "unknown key \"f13\""},
        {{me, "-t", "\xC3"}, 2, "not valid UTF-8"},
        {{me, "-m", "7"}, 2, "--message wants TYPE:N"},
        {{me, "-w", "soon", "-t", "a"}, 2, "bad time"},
        {{me, "--frobnicate"}, 2, "unknown option"},
        {{me, "-t"}, 2, "needs a text"},
        {{me, "-t", "a", "extra"}, 2, "unexpected argument \"extra\""},
        {{"2147483646", "-t", "a"}, 1, "no process 2147483646"},
    };
    for (const Case &c : cases) {
        std::string errors;
        EXPECT_EQ(RunSend(c.arguments, &errors), c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    // Nothing was made for this process by any of them.
    EXPECT_TRUE(MailboxLeftovers(ProcessMailboxName(getpid())).empty());
    std::string help;
    EXPECT_EQ(RunSend({"--help"}, &help), 0);
}

// A mailbox that exists under the process's name but cannot be opened (it
// has other dimensions than an injector's) is status 1 with the reason, and
// the tool leaves the mailbox as it found it.
TEST(InjectorSend, AMailboxThatCannotBeOpenedIsStatusOne)
{
    const std::string me = Pid(getpid());
    const std::string name = ProcessMailboxName(getpid());
    {
        InjectorSender other(name, nullptr, kInjectorSlotCount + 1);
        ASSERT_TRUE(other.usable()) << other.StatusText();
        std::string errors;
        EXPECT_EQ(RunSend({me, "-t", "a"}, &errors), 1);
        EXPECT_NE(errors.find("cannot open the mailbox of process " + me + ": [87]"),
                  std::string::npos)
            << errors;
        // Still the mailbox it was, empty, and still usable by its holder.
        EXPECT_EQ(other.mailbox().pending(), 0);
        EXPECT_TRUE(other.SendRecords(Typed("kept\n"), 0));
        EXPECT_EQ(other.mailbox().pending(), 1);
    }
    EXPECT_TRUE(MailboxLeftovers(name).empty()) << ::testing::PrintToString(MailboxLeftovers(name));
}

// Whether a program running as `nobody` could load the library.
bool OthersCanLoadTheLibrary()
{
    for (std::string path = InjectorLibrary(); path.size() > 1;
         path = path.substr(0, path.rfind('/'))) {
        struct stat status {
        };
        if (stat(path.c_str(), &status) != 0) return false;
        const mode_t needed = S_ISDIR(status.st_mode) ? S_IXOTH : S_IROTH;
        if ((status.st_mode & needed) == 0) return false;
    }
    return true;
}

constexpr uid_t kNobody = 65534;

class InjectorForAnotherUser : public InjectorEndToEnd
{
protected:
    void SetUp() override
    {
        InjectorEndToEnd::SetUp();
        if (IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!OthersCanLoadTheLibrary()) GTEST_SKIP() << "the library is closed to other users";
    }
    static ConsoleOptions AsNobody(bool hold)
    {
        ConsoleOptions options;
        options.run_as_uid = kNobody;
        options.run_as_gid = kNobody;
        options.hold_before_exec = hold;
        return options;
    }
};

TEST_F(InjectorForAnotherUser, RootSendsToTheUsersConsole)
{
    auto console = Start(AsNobody(false));
    ExpectReady(*console);
    EXPECT_EQ(RunSend({Pid(console->pid()), "--line", "from-root"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[from-root]", kWaitMs)) << console->output();

    struct stat status {
    };
    const std::string mailbox = "/dev/shm/" + ProcessMailboxName(console->pid(), kNobody);
    ASSERT_EQ(stat(mailbox.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EndNormally(*console);
}

TEST_F(InjectorForAnotherUser, RootMakesTheMailboxAsTheUser)
{
    auto console = Start(AsNobody(true));
    SECURITY_ATTRIBUTES security;
    ASSERT_TRUE(SecurityForProcess(console->pid(), &security));
    EXPECT_TRUE(security.set_owner);
    EXPECT_EQ(security.owner_uid, kNobody);
    auto sender = std::make_unique<InjectorSender>(console->pid(), &security);
    ASSERT_EQ(sender->status(), ERROR_SUCCESS);
    for (const std::string &name : MailboxLeftovers(ProcessMailboxName(console->pid(), kNobody))) {
        struct stat status {
        };
        ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kNobody) << name;
    }
    ASSERT_TRUE(sender->SendRecords(Typed("made-for-you\n")));
    console->Release();
    ExpectReady(*console);
    EXPECT_TRUE(console->WaitForOutput("LINE[made-for-you]", kWaitMs)) << console->output();
    EndNormally(*console);
    sender.reset();
}

TEST_F(InjectorForAnotherUser, AMailboxOfSomeoneElseIsRefused)
{
    auto console = Start(AsNobody(true));
    // Made by root for root: the user's injector must not take input from it.
    auto squatter = std::make_unique<InjectorSender>(console->pid());
    ASSERT_EQ(squatter->status(), ERROR_SUCCESS);
    ASSERT_TRUE(squatter->SendRecords(Typed("intruder\n")));
    console->Release();
    ASSERT_TRUE(WaitForFileText(console->debug_log(),
                                "Parley's injector DLL could not start IPC: [13] Permission denied",
                                kWaitMs))
        << ReadFile(console->debug_log());
    EXPECT_EQ(squatter->mailbox().pending(), 1);
    ASSERT_TRUE(console->WaitForOutput("READY pid=", kWaitMs));
    EndNormally(*console);
    EXPECT_EQ(console->output().find("LINE[intruder]"), std::string::npos);
    squatter.reset();
}

TEST_F(InjectorEndToEnd, OnlyTheInjectorLeavesLdPreload)
{
    ConsoleOptions options;
    // Other entries stay, whichever separator they come with.
    options.preload_value = "libm.so.6:" + InjectorLibrary() + " libc.so.6";
    auto console = Start(options);
    ExpectReady(*console);
    EXPECT_EQ(RunSend({Pid(console->pid()), "--line", "spawn"}), 0);
    ASSERT_TRUE(console->WaitForOutput("SPAWNED-CHILD-ENDED", kWaitMs)) << console->output();
    EXPECT_NE(console->output().find("preload=[libm.so.6:libc.so.6]"), std::string::npos)
        << console->output();
    EXPECT_NE(console->output().find("CHILD-INJECTOR=no"), std::string::npos) << console->output();
    const std::size_t at = console->output().find("CHILD pid=");
    ASSERT_NE(at, std::string::npos);
    Watch(static_cast<pid_t>(std::stol(console->output().substr(at + 10))));
    EndNormally(*console);
}

} // namespace

namespace
{

// A console program that another user's mailbox is waiting for: root's
// injector refuses it as anyone's would.
TEST_F(InjectorForAnotherUser, RootsInjectorRefusesAMailboxAUserMadeInAdvance)
{
    ConsoleOptions options;
    options.hold_before_exec = true; // root's console, not yet serving
    auto console = Start(options);
    ASSERT_TRUE(RunInChild([&] {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return false;
        auto *squatter = new InjectorSender(console->pid()); // held to its death
        return squatter->usable() && squatter->SendRecords(Typed("intruder\n"));
    }));
    console->Release();
    ASSERT_TRUE(WaitForFileText(console->debug_log(),
                                "Parley's injector DLL could not start IPC: [13] Permission denied",
                                kWaitMs))
        << ReadFile(console->debug_log());
    ASSERT_TRUE(console->WaitForOutput("READY pid=", kWaitMs));
    EndNormally(*console);
    EXPECT_EQ(console->output().find("LINE[intruder]"), std::string::npos) << console->output();
    expect_clean_ = false; // the squatter's objects stay until the fixture removes them
}

bool NothingLeftFor(pid_t pid, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (MailboxLeftovers(ProcessMailboxName(pid)).empty()) return true;
        usleep(10 * 1000);
    }
    return false;
}

TEST_F(InjectorEndToEnd, EndingWithoutExitHandlersOrByExecLeavesNothing)
{
    // _exit skips the destructors; exec replaces the program before they run.
    for (const std::string command : {"exit-now", "exec-idle"}) {
        SCOPED_TRACE(command);
        auto console = Start();
        ExpectReady(*console);
        ASSERT_FALSE(MailboxLeftovers(ProcessMailboxName(console->pid())).empty());
        EXPECT_EQ(RunSend({Pid(console->pid()), "--line", command}), 0);
        EXPECT_TRUE(NothingLeftFor(console->pid(), kWaitMs));
        if (command == "exec-idle") {
            kill(console->pid(), SIGKILL); // the idle program it became
            EXPECT_EQ(console->WaitForExit(kWaitMs), 128 + SIGKILL) << console->output();
        } else {
            EXPECT_EQ(console->WaitForExit(kWaitMs), 0) << console->output();
        }
    }
}

// An exec gives the mailbox back first; one that fails (an interactive
// shell's `exec /no/such/program`) leaves a program that still reads its
// input, so the injector serves it again.
TEST_F(InjectorEndToEnd, AFailedExecGoesOnServing)
{
    auto console = Start();
    ExpectReady(*console);
    const std::string pid = Pid(console->pid());
    EXPECT_EQ(RunSend({pid, "--line", "exec-missing"}), 0);
    ASSERT_TRUE(console->WaitForOutput("EXEC-FAILED", kWaitMs)) << console->output();
    EXPECT_EQ(RunSend({pid, "--line", "after the exec"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[after the exec]", kWaitMs)) << console->output();
    EndNormally(*console);
}

TEST_F(InjectorEndToEnd, NotWaitingFailsWhenNoInjectorWillTakeTheMessages)
{
    // No injector in this process: the tool is the mailbox's last holder.
    pid_t plain = fork();
    if (plain == 0) {
        pause();
        _exit(0);
    }
    Watch(plain);
    std::string errors;
    EXPECT_EQ(RunSend({Pid(plain), "-d", "0", "--line", "lost"}, &errors), 3);
    EXPECT_NE(errors.find("not taken"), std::string::npos) << errors;
    kill(plain, SIGKILL);
    waitpid(plain, nullptr, 0);

    // With an injector holding the mailbox, the messages wait for it.
    auto console = Start();
    ExpectReady(*console);
    EXPECT_EQ(RunSend({Pid(console->pid()), "-d", "0", "--line", "later"}), 0);
    EXPECT_TRUE(console->WaitForOutput("LINE[later]", kWaitMs)) << console->output();
    EndNormally(*console);
}

} // namespace

namespace
{

// Makes the next process this test forks get the returned ID (root only):
// one that nothing uses now. 0 when it cannot.
pid_t ChooseNextPid()
{
    std::ifstream last_file("/proc/sys/kernel/ns_last_pid"), max_file("/proc/sys/kernel/pid_max");
    long last = 0, max = 0;
    if (!(last_file >> last) || !(max_file >> max)) return 0;
    for (long candidate = last + 500; candidate < last + 5000; ++candidate) {
        const pid_t pid = static_cast<pid_t>(300 + candidate % (max - 300));
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
        return pid;
    }
    return 0;
}

// Another user made the mailbox objects for a process ID before the console
// program with that ID started: the program still gets its injector. Root
// takes the name back; any other user's injector uses a name that cannot be
// known before its process exists.
TEST_F(InjectorForAnotherUser, ObjectsMadeForTheProcessIdInAdvanceAreNoObstacle)
{
    struct Case {
        const char *what;
        uid_t console_uid, squatter_uid;
    };
    for (const Case &c : {Case{"root's console, nobody's objects", 0, kNobody},
                          Case{"nobody's console, another user's objects", kNobody, 4321}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ConsoleSession> console;
        for (int attempt = 0; attempt < 5 && !console; ++attempt) {
            const pid_t pid = ChooseNextPid();
            ASSERT_NE(pid, 0) << "cannot choose the next process ID";
            const std::string name = "ParleyInjector_pid" + std::to_string(pid);
            mailboxes_.push_back(name);
            ASSERT_TRUE(RunInChild([&] {
                if (setgroups(0, nullptr) != 0 || setgid(c.squatter_uid) != 0 ||
                    setuid(c.squatter_uid) != 0)
                    return false;
                auto *squatter = new InjectorSender(name, nullptr, kInjectorSlotCount, 0);
                return squatter->usable() && squatter->SendRecords(Typed("intruder\n"));
            }));
            usleep(200 * 1000); // older than the process by more than the margin
            std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
            ConsoleOptions options;
            options.run_as_uid = c.console_uid;
            options.run_as_gid = c.console_uid;
            auto started = Start(options);
            if (started->pid() == pid) console = std::move(started);
        }
        ASSERT_TRUE(console) << "no console started at the chosen process ID";
        ExpectReady(*console);
        EXPECT_EQ(RunSend({Pid(console->pid()), "--line", "for-you"}), 0);
        EXPECT_TRUE(console->WaitForOutput("LINE[for-you]", kWaitMs)) << console->output();
        EndNormally(*console);
        EXPECT_EQ(console->output().find("LINE[intruder]"), std::string::npos);
    }
    expect_clean_ = false; // nobody cannot remove another user's objects: the fixture does
}

} // namespace
