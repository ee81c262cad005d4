// The mailbox against the layer: creation from either side, the header,
// ring order, the stop event, other dimensions, indices a peer spoiled, a
// sender dying with the guard mutex, and names removed by the last holder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "src/cmcl_mailbox.h"
#include "test_support.h"

using namespace injector;
using namespace injector_test;

namespace
{

constexpr DWORD C = kInjectorSlotCount;
constexpr DWORD S = kInjectorSlotSize;

// Messages of an unknown type, numbered by their count field.
bool Post(CMclMailbox &mailbox, std::uint32_t number, DWORD timeout)
{
    const injector_message message = MakeMessage(7, number);
    return mailbox.post(&message, nullptr, timeout);
}

class Mailbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name_ = UniqueMailboxName("mailbox");
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(stop_);
        std::vector<std::string> left = MailboxLeftovers(name_);
        RemoveMailbox(name_);
        EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << ::testing::PrintToString(left);
    }
    std::unique_ptr<CMclMailbox> Open(DWORD slots = C)
    {
        return std::make_unique<CMclMailbox>(slots, S, name_.c_str());
    }
    // The number of the message `receiver` takes, or -1 when it takes none.
    long long Take(CMclMailbox &receiver, DWORD timeout)
    {
        injector_message taken;
        if (!receiver.receive(&taken, stop_, timeout)) return -1;
        return taken.count_or_code;
    }
    std::string name_;
    HANDLE stop_ = nullptr;
};

TEST_F(Mailbox, TheCreatorWritesTheHeaderAndTheOtherSideFindsIt)
{
    auto first = Open();
    ASSERT_EQ(first->status(), ERROR_SUCCESS);
    EXPECT_TRUE(first->creator());
    const mailbox_header expected{C, S, 20, 0, 0};
    EXPECT_EQ(std::memcmp(first->header(), &expected, sizeof expected), 0);
    EXPECT_EQ(MailboxLeftovers(name_).size(), 4u);

    auto second = Open();
    ASSERT_EQ(second->status(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(second->creator());
    EXPECT_EQ(std::memcmp(second->header(), &expected, sizeof expected), 0);

    // Either side may go first; the names go with the last of them.
    first.reset();
    EXPECT_EQ(MailboxLeftovers(name_).size(), 4u);
    second.reset();
    EXPECT_TRUE(MailboxLeftovers(name_).empty());
}

TEST_F(Mailbox, MessagesGoRoundTheRingInOrder)
{
    auto receiver = Open();
    for (std::uint32_t round = 0; round < 3; ++round) {
        // 30 at a time, so the ring wraps within a round; every message from a
        // sender of its own, as from a tool that runs once per message.
        for (std::uint32_t i = 0; i < 30; ++i) {
            const auto *slot0 = reinterpret_cast<const injector_message *>(receiver->header() + 1);
            ASSERT_TRUE(Post(*Open(), round * 30 + i, 0));
            EXPECT_EQ(slot0[(round * 30 + i) % C].count_or_code, round * 30 + i);
        }
        EXPECT_EQ(receiver->pending(), 30);
        for (std::uint32_t i = 0; i < 30; ++i)
            ASSERT_EQ(Take(*receiver, 0), round * 30 + i);
    }
    EXPECT_EQ(receiver->header()->read_index, 90 % C);
    EXPECT_EQ(receiver->header()->write_index, 90 % C);
    EXPECT_EQ(Take(*receiver, 20), -1); // nothing left: time-out
}

TEST_F(Mailbox, SendersAtOnceNeverShareASlot)
{
    // Each sender its own mailbox handle, all sending at the same time: the
    // write index, taken under the guard mutex, gives every message a slot of
    // its own, so each arrives exactly once.
    constexpr std::uint32_t kSenders = 4;
    constexpr std::uint32_t kEach = 100;
    auto receiver = Open();
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (std::uint32_t s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            auto sender = Open();
            for (std::uint32_t i = 0; i < kEach; ++i) {
                if (!Post(*sender, s * kEach + i, INFINITE)) failures++;
            }
        });
    }
    std::vector<int> seen(kSenders * kEach, 0);
    for (std::uint32_t n = 0; n < kSenders * kEach; ++n) {
        const long long number = Take(*receiver, INFINITE);
        ASSERT_GE(number, 0);
        ASSERT_LT(number, static_cast<long long>(seen.size()));
        seen[static_cast<std::size_t>(number)]++;
    }
    for (std::thread &sender : senders)
        sender.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
    EXPECT_EQ(receiver->pending(), 0);
}

TEST_F(Mailbox, SlotsAndIndicesAreTouchedOnlyUnderTheGuardMutex)
{
    auto receiver = Open();
    auto sender = Open();
    ASSERT_TRUE(Post(*sender, 1, 0));
    HANDLE guard = TakeGuardMutex(name_); // held here, as by another side
    ASSERT_NE(guard, nullptr);
    bool posted = true;
    long long taken = 0;
    std::thread other_side([&] {
        posted = Post(*sender, 2, 50);
        taken = Take(*receiver, 50);
    });
    other_side.join();
    EXPECT_FALSE(posted);
    EXPECT_EQ(taken, -1);
    // Neither index moved, and the counts each side took went back.
    EXPECT_EQ(receiver->header()->write_index, 1u);
    EXPECT_EQ(receiver->header()->read_index, 0u);
    EXPECT_EQ(receiver->pending(), 1);
    ReleaseMutex(guard);
    CloseHandle(guard);
    for (std::uint32_t i = 2; i <= C; ++i)
        ASSERT_TRUE(Post(*sender, i, 0)) << i;
    for (std::uint32_t i = 1; i <= C; ++i)
        ASSERT_EQ(Take(*receiver, 0), i);
}

TEST_F(Mailbox, AFullMailboxMakesTheSenderWait)
{
    auto sender = Open();
    for (std::uint32_t i = 0; i < C; ++i)
        ASSERT_TRUE(Post(*sender, i, 0));
    EXPECT_FALSE(Post(*sender, C, 0));
    EXPECT_FALSE(Post(*sender, C, 20));

    auto receiver = Open();
    std::atomic<bool> posted{false};
    std::thread fifty_first([&] { posted = Post(*sender, C, INFINITE); });
    ASSERT_EQ(Take(*receiver, INFINITE), 0);
    fifty_first.join();
    EXPECT_TRUE(posted);
    for (std::uint32_t i = 1; i <= C; ++i)
        ASSERT_EQ(Take(*receiver, 0), i);
}

TEST_F(Mailbox, TheStopEventWinsOverPendingMessages)
{
    auto sender = Open();
    auto receiver = Open();
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Post(*sender, i, 0));
    SetEvent(stop_);
    EXPECT_EQ(Take(*receiver, INFINITE), -1);
    EXPECT_EQ(Take(*receiver, INFINITE), -1);
    EXPECT_EQ(receiver->pending(), 3);
    EXPECT_EQ(receiver->header()->read_index, 0u);
    ResetEvent(stop_);
    EXPECT_EQ(Take(*receiver, 0), 0);
}

TEST_F(Mailbox, OtherDimensionsAreRefusedWith87)
{
    struct Case {
        const char *what;
        DWORD slots;
        DWORD slot_size;
    };
    const Case cases[] = {
        {"fewer slots", 40, S},
        {"smaller slots", C, 1600},
        {"other slots in memory of the same size", 25, 3216},
    };
    for (const Case &c : cases) {
        auto other = std::make_unique<CMclMailbox>(c.slots, c.slot_size, name_.c_str());
        ASSERT_EQ(other->status(), ERROR_SUCCESS) << c.what;
        const std::vector<unsigned char> message(c.slot_size, 0);
        ASSERT_TRUE(other->post(message.data(), nullptr, 0)) << c.what;
        auto ours = Open();
        EXPECT_EQ(ours->status(), ERROR_INVALID_PARAMETER) << c.what;
        EXPECT_FALSE(ours->usable()) << c.what;
        EXPECT_EQ(Take(*ours, 0), -1) << c.what;
        EXPECT_EQ(other->pending(), 1) << c.what;
        // The refusing side still lets go of its share.
        ours.reset();
        other.reset();
        EXPECT_TRUE(MailboxLeftovers(name_).empty()) << c.what;
    }
}

TEST_F(Mailbox, ASharedMemoryOfAnotherSizeIsNeverWrittenOver)
{
    // The other side made only the shared memory, for 40 slots, and stopped
    // there: this side creates the mutex but must not write a 50-slot header.
    auto memory = std::make_unique<CMclSharedMemory>(40 * S + 20, name_.c_str());
    ASSERT_EQ(memory->status(), ERROR_SUCCESS);
    auto fifty = Open(50);
    EXPECT_EQ(fifty->status(), ERROR_INVALID_PARAMETER);
    const auto *header = static_cast<const mailbox_header *>(memory->base());
    EXPECT_EQ(header->slot_count, 0u);
    fifty.reset();
    memory.reset();
}

TEST_F(Mailbox, BadParametersAreRefused)
{
    EXPECT_EQ(CMclMailbox(0, S, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CMclMailbox(C, 0, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CMclMailbox(0x10000, 0x10000, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CMclMailbox(C, S, "").status(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CMclMailbox(C, S, "with/slash").status(), static_cast<DWORD>(EINVAL));
}

TEST_F(Mailbox, IndicesSpoiledByAPeerStayInsideTheSlots)
{
    auto receiver = Open();
    CMclSharedMemory raw(C * S + 20, name_.c_str());
    auto *header = static_cast<mailbox_header *>(raw.base());
    auto sender = Open();
    header->write_index = 1000; // 1000 mod 50 = slot 0
    header->slot_count = 0xFFFFFFFF;
    ASSERT_TRUE(Post(*sender, 42, 0));
    EXPECT_EQ(header->write_index, 1u);
    header->read_index = 2000;
    EXPECT_EQ(Take(*receiver, 0), 42);
    EXPECT_EQ(header->read_index, 1u);
}

TEST_F(Mailbox, ASenderThatDiesHoldingTheGuardMutex)
{
    auto receiver = Open();
    ASSERT_TRUE(RunInChild([&] {
        auto *sender = new CMclMailbox(C, S, name_.c_str()); // held to its death
        return Post(*sender, 5, 0) && TakeGuardMutex(name_) != nullptr;
    }));

    EXPECT_EQ(Take(*receiver, INFINITE), 5);
    auto sender = Open();
    ASSERT_TRUE(Post(*sender, 6, 0));
    EXPECT_EQ(Take(*receiver, 0), 6);
    // The fixture checks that the dead sender's share did not keep the names.
}

TEST_F(Mailbox, AMailboxThatDiesWhileBeingMadeIsNotUsedHalfMade)
{
    // The creator ends holding the guard mutex before it wrote the header.
    ASSERT_TRUE(RunInChild([&] {
        CMclSharedMemory memory(C * S + 20, name_.c_str());
        HANDLE guard = CreateMutexA(nullptr, TRUE, CMclMailbox::GuardMutexName(name_).c_str());
        AddMutexHolder(guard);
        return guard != nullptr;
    }));
    auto late = Open();
    EXPECT_EQ(late->status(), ERROR_INVALID_PARAMETER);
}

TEST_F(Mailbox, ARemovalCutShortByDeathIsFinishedByTheNextSide)
{
    // The last holder starts removing the names and dies half-way, holding
    // the guard mutex: the semaphores are gone, the rest still stands.
    ASSERT_TRUE(RunInChild([&] {
        auto *mailbox = new CMclMailbox(C, S, name_.c_str()); // held to its death
        HANDLE guard = mailbox->usable() ? TakeGuardMutex(name_) : nullptr;
        if (guard == nullptr) return false;
        DropMutexHolder(guard);
        MarkMutexRemoved(guard);
        RemoveNamedObject(NamedKind::Semaphore, CMclMailbox::PendingCountName(name_).c_str());
        RemoveNamedObject(NamedKind::Semaphore, CMclMailbox::FreeCountName(name_).c_str());
        return true;
    }));
    ASSERT_EQ(MailboxLeftovers(name_).size(), 2u);

    auto next = Open();
    ASSERT_EQ(next->status(), ERROR_SUCCESS);
    EXPECT_TRUE(next->creator()); // a fresh mailbox, not the half-removed one
    auto other = Open();
    ASSERT_EQ(other->status(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(Post(*other, 9, 0));
    EXPECT_EQ(Take(*next, 0), 9);
}

TEST_F(Mailbox, SidesComingAndGoingAtOnceNeverShareAHalfGoneMailbox)
{
    // Two threads open and close the same mailbox over and over: every open
    // must give a whole, usable mailbox, never one whose names are going away,
    // and the last close must leave nothing behind.
    std::atomic<int> failures{0};
    auto churn = [&] {
        for (int i = 0; i < 500; ++i) {
            CMclMailbox mailbox(C, S, name_.c_str());
            const mailbox_header *header = mailbox.header();
            if (!mailbox.usable() || header->slot_count != C || header->slot_size != S) failures++;
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

} // namespace

// Leftovers of an earlier process with the same ID: a mailbox that serves a
// process reclaims objects of its name made before that process started.
class MailboxLeftovers : public Mailbox
{
protected:
    void TearDown() override
    {
        EndServedProcess();
        Mailbox::TearDown();
    }
    // A process started now, well past the leftovers' age margin.
    void StartServedProcess()
    {
        usleep(150 * 1000);
        served_ = fork();
        if (served_ == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(served_, 0);
    }
    void EndServedProcess()
    {
        if (served_ <= 0) return;
        kill(served_, SIGKILL);
        waitpid(served_, nullptr, 0);
        served_ = -1;
    }
    std::unique_ptr<CMclMailbox> OpenServing()
    {
        return std::make_unique<CMclMailbox>(C, S, name_.c_str(), nullptr,
                                             static_cast<DWORD>(served_));
    }
    pid_t served_ = -1;
};

TEST_F(MailboxLeftovers, ObjectsOfADeadEarlierProcessAreReclaimed)
{
    // What a process killed at various moments leaves behind.
    const struct {
        const char *what;
        std::function<bool(const std::string &)> die;
    } cases[] = {
        {"shared memory created, never sized",
         [](const std::string &name) {
             return shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0;
         }},
        {"guard mutex object created, never set up",
         [](const std::string &name) {
             new CMclSharedMemory(C * S + 20, name.c_str()); // held to its death
             const std::string mutex = "/" + CMclMailbox::GuardMutexName(name);
             int fd = shm_open(mutex.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             return fd >= 0 && ftruncate(fd, 64) == 0;
         }},
        {"whole mailbox, never given back",
         [](const std::string &name) {
             auto *mailbox = new CMclMailbox(C, S, name.c_str()); // held to its death
             return mailbox->usable() && Post(*mailbox, 3, 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        name_ = UniqueMailboxName("leftover");
        ASSERT_TRUE(RunInChild([&] { return c.die(name_); }));
        ASSERT_FALSE(injector_test::MailboxLeftovers(name_).empty());
        StartServedProcess();
        auto mailbox = OpenServing();
        EXPECT_EQ(mailbox->status(), ERROR_SUCCESS); // a fresh one, made by this side
        EXPECT_EQ(mailbox->pending(), 0);            // nothing of the dead one's
        mailbox.reset();
        EXPECT_TRUE(injector_test::MailboxLeftovers(name_).empty());
        RemoveMailbox(name_);
        EndServedProcess();
    }
}

TEST_F(MailboxLeftovers, AHolderOfAReclaimedMailboxNeverRemovesTheNewOne)
{
    auto old_holder = Open(); // made before the served process started
    ASSERT_EQ(old_holder->status(), ERROR_SUCCESS);
    StartServedProcess();
    auto fresh = OpenServing();
    ASSERT_EQ(fresh->status(), ERROR_SUCCESS);
    old_holder.reset(); // the last holder of the old objects
    auto other = OpenServing();
    ASSERT_EQ(other->status(), ERROR_ALREADY_EXISTS); // joins the fresh mailbox
    ASSERT_TRUE(Post(*other, 8, 0));
    EXPECT_EQ(Take(*fresh, 0), 8);
}

TEST_F(MailboxLeftovers, ObjectsMadeSinceTheProcessStartedAreItsOwn)
{
    StartServedProcess();
    auto sender = Open(); // a sender that came first, as it may
    ASSERT_TRUE(Post(*sender, 4, 0));
    auto receiver = OpenServing();
    ASSERT_EQ(receiver->status(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Take(*receiver, 0), 4);
}
