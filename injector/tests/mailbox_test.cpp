// The mailbox against the layer: creation from either side, the header,
// ring order, the stop event, other dimensions, indices a peer spoiled, a
// sender dying with the guard mutex, and names removed by the last holder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "src/cmcl_mailbox.h"
#include "test_support.h"

using namespace injector;
using namespace injector_test;

namespace {

constexpr DWORD C = kInjectorSlotCount;
constexpr DWORD S = kInjectorSlotSize;

injector_message Numbered(std::uint32_t number) {
  injector_message message;
  std::memset(&message, 0, sizeof message);
  message.type = 7;
  message.count_or_code = number;
  return message;
}

bool Post(CMclMailbox& mailbox, std::uint32_t number, DWORD timeout) {
  const injector_message message = Numbered(number);
  return mailbox.post(&message, nullptr, timeout);
}

class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override { name_ = UniqueMailboxName("mailbox"); }
  void TearDown() override {
    std::vector<std::string> left = MailboxLeftovers(name_);
    RemoveMailbox(name_);
    EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << ::testing::PrintToString(left);
  }
  std::unique_ptr<CMclMailbox> Open(DWORD slots = C) {
    return std::make_unique<CMclMailbox>(slots, S, name_.c_str());
  }
  std::string name_;
};

TEST_F(Mailbox, TheCreatorWritesTheHeaderAndTheOtherSideFindsIt) {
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

TEST_F(Mailbox, MessagesGoRoundTheRingInOrder) {
  auto sender = Open();
  auto receiver = Open();
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  injector_message taken;
  for (std::uint32_t round = 0; round < 3; ++round) {
    // 30 at a time, so the ring wraps within a round.
    for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(Post(*sender, round * 30 + i, 0));
    EXPECT_EQ(receiver->pending(), 30);
    for (std::uint32_t i = 0; i < 30; ++i) {
      ASSERT_TRUE(receiver->receive(&taken, stop, 0));
      EXPECT_EQ(taken.count_or_code, round * 30 + i);
    }
  }
  EXPECT_EQ(receiver->header()->read_index, 90 % C);
  EXPECT_EQ(receiver->header()->write_index, 90 % C);
  EXPECT_FALSE(receiver->receive(&taken, stop, 20));  // nothing left: time-out
  CloseHandle(stop);
}

TEST_F(Mailbox, AFullMailboxMakesTheSenderWait) {
  auto sender = Open();
  for (std::uint32_t i = 0; i < C; ++i) ASSERT_TRUE(Post(*sender, i, 0));
  EXPECT_FALSE(Post(*sender, C, 0));
  EXPECT_FALSE(Post(*sender, C, 20));

  auto receiver = Open();
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> posted{false};
  std::thread fifty_first([&] { posted = Post(*sender, C, INFINITE); });
  injector_message taken;
  ASSERT_TRUE(receiver->receive(&taken, stop, INFINITE));
  fifty_first.join();
  EXPECT_TRUE(posted);
  for (std::uint32_t i = 1; i <= C; ++i) {
    ASSERT_TRUE(receiver->receive(&taken, stop, 0));
    EXPECT_EQ(taken.count_or_code, i);
  }
  CloseHandle(stop);
}

TEST_F(Mailbox, TheStopEventWinsOverPendingMessages) {
  auto sender = Open();
  auto receiver = Open();
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(Post(*sender, i, 0));
  HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  injector_message taken;
  EXPECT_FALSE(receiver->receive(&taken, stop, INFINITE));
  EXPECT_FALSE(receiver->receive(&taken, stop, INFINITE));
  EXPECT_EQ(receiver->pending(), 3);
  EXPECT_EQ(receiver->header()->read_index, 0u);
  ResetEvent(stop);
  ASSERT_TRUE(receiver->receive(&taken, stop, 0));
  EXPECT_EQ(taken.count_or_code, 0u);
  CloseHandle(stop);
}

TEST_F(Mailbox, OtherDimensionsAreRefusedWith87) {
  auto forty = Open(40);
  ASSERT_EQ(forty->status(), ERROR_SUCCESS);
  ASSERT_TRUE(Post(*forty, 1, 0));
  auto fifty = Open(50);
  EXPECT_EQ(fifty->status(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(fifty->usable());
  injector_message taken;
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(fifty->receive(&taken, stop, 0));
  EXPECT_EQ(forty->pending(), 1);
  // The refusing side still lets go of its share.
  fifty.reset();
  forty.reset();
  CloseHandle(stop);
}

TEST_F(Mailbox, ASharedMemoryOfAnotherSizeIsNeverWrittenOver) {
  // The other side made only the shared memory, for 40 slots, and stopped
  // there: this side creates the mutex but must not write a 50-slot header.
  auto memory = std::make_unique<CMclSharedMemory>(40 * S + 20, name_.c_str());
  ASSERT_EQ(memory->status(), ERROR_SUCCESS);
  auto fifty = Open(50);
  EXPECT_EQ(fifty->status(), ERROR_INVALID_PARAMETER);
  const auto* header = static_cast<const mailbox_header*>(memory->base());
  EXPECT_EQ(header->slot_count, 0u);
  fifty.reset();
  memory.reset();
}

TEST_F(Mailbox, BadParametersAreRefused) {
  EXPECT_EQ(CMclMailbox(0, S, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CMclMailbox(C, 0, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CMclMailbox(0x10000, 0x10000, name_.c_str()).status(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CMclMailbox(C, S, "").status(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CMclMailbox(C, S, "with/slash").status(), static_cast<DWORD>(EINVAL));
}

TEST_F(Mailbox, IndicesSpoiledByAPeerStayInsideTheSlots) {
  auto receiver = Open();
  CMclSharedMemory raw(C * S + 20, name_.c_str());
  auto* header = static_cast<mailbox_header*>(raw.base());
  auto sender = Open();
  header->write_index = 1000;  // 1000 mod 50 = slot 0
  header->slot_count = 0xFFFFFFFF;
  ASSERT_TRUE(Post(*sender, 42, 0));
  EXPECT_EQ(header->write_index, 1u);
  header->read_index = 2000;
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  injector_message taken;
  ASSERT_TRUE(receiver->receive(&taken, stop, 0));
  EXPECT_EQ(taken.count_or_code, 42u);
  EXPECT_EQ(header->read_index, 1u);
  CloseHandle(stop);
}

TEST_F(Mailbox, ASenderThatDiesHoldingTheGuardMutex) {
  auto receiver = Open();
  pid_t child = fork();
  if (child == 0) {
    CMclMailbox sender(C, S, name_.c_str());
    bool posted = Post(sender, 5, 0);
    HANDLE guard = CreateMutexA(nullptr, FALSE, CMclMailbox::GuardMutexName(name_).c_str());
    bool owned = guard != nullptr && WaitForSingleObject(guard, INFINITE) == WAIT_OBJECT_0;
    _exit(posted && owned ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  injector_message taken;
  ASSERT_TRUE(receiver->receive(&taken, stop, INFINITE));
  EXPECT_EQ(taken.count_or_code, 5u);
  auto sender = Open();
  ASSERT_TRUE(Post(*sender, 6, 0));
  ASSERT_TRUE(receiver->receive(&taken, stop, 0));
  EXPECT_EQ(taken.count_or_code, 6u);
  CloseHandle(stop);
  // The fixture checks that the dead sender's share did not keep the names.
}

TEST_F(Mailbox, AMailboxThatDiesWhileBeingMadeIsNotUsedHalfMade) {
  // The creator ends holding the guard mutex before it wrote the header.
  pid_t child = fork();
  if (child == 0) {
    CMclSharedMemory memory(C * S + 20, name_.c_str());
    HANDLE guard = CreateMutexA(nullptr, TRUE, CMclMailbox::GuardMutexName(name_).c_str());
    AddMutexHolder(guard);
    _exit(guard != nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto late = Open();
  EXPECT_EQ(late->status(), ERROR_INVALID_PARAMETER);
}

TEST_F(Mailbox, ARemovalCutShortByDeathIsFinishedByTheNextSide) {
  // The last holder starts removing the names and dies half-way, holding
  // the guard mutex: the semaphores are gone, the rest still stands.
  pid_t child = fork();
  if (child == 0) {
    CMclMailbox mailbox(C, S, name_.c_str());
    HANDLE guard = CreateMutexA(nullptr, FALSE, CMclMailbox::GuardMutexName(name_).c_str());
    if (!mailbox.usable() || guard == nullptr || WaitForSingleObject(guard, INFINITE) != WAIT_OBJECT_0) {
      _exit(1);
    }
    DropMutexHolder(guard);
    MarkMutexRemoved(guard);
    RemoveNamedObject(NamedKind::Semaphore, CMclMailbox::PendingCountName(name_).c_str());
    RemoveNamedObject(NamedKind::Semaphore, CMclMailbox::FreeCountName(name_).c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(MailboxLeftovers(name_).size(), 2u);

  auto next = Open();
  ASSERT_EQ(next->status(), ERROR_SUCCESS);
  EXPECT_TRUE(next->creator());  // a fresh mailbox, not the half-removed one
  auto other = Open();
  ASSERT_EQ(other->status(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(Post(*other, 9, 0));
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  injector_message taken;
  ASSERT_TRUE(next->receive(&taken, stop, 0));
  EXPECT_EQ(taken.count_or_code, 9u);
  CloseHandle(stop);
}

TEST_F(Mailbox, SidesComingAndGoingAtOnceNeverShareAHalfGoneMailbox) {
  // Two threads open and close the same mailbox over and over: every open
  // must give a whole, usable mailbox, never one whose names are going away,
  // and the last close must leave nothing behind.
  std::atomic<int> failures{0};
  auto churn = [&] {
    for (int i = 0; i < 500; ++i) {
      CMclMailbox mailbox(C, S, name_.c_str());
      const mailbox_header* header = mailbox.header();
      if (!mailbox.usable() || header->slot_count != C || header->slot_size != S) failures++;
    }
  };
  std::thread a(churn);
  std::thread b(churn);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
