// The mailbox as both sides see it in shared memory: a 20-byte header, then
// the slots; and the message that one slot of the injector's mailbox holds.
#ifndef INJECTOR_MAILBOX_LAYOUT_H
#define INJECTOR_MAILBOX_LAYOUT_H

#include <cstdint>

#include "../layer/console_input.h"

namespace injector
{

constexpr DWORD kInjectorSlotCount = 50;  // C
constexpr DWORD kInjectorSlotSize = 1608; // S
constexpr DWORD kMailboxHeaderSize = 20;
constexpr DWORD kMaxRecordsPerMessage = 80;

constexpr DWORD kMessageInputRecords = 0;
constexpr DWORD kMessageControlEvent = 1;

struct mailbox_header {
    std::uint32_t slot_count;
    std::uint32_t slot_size;
    std::uint32_t header_size; // offset of slot 0
    std::uint32_t read_index;  // advanced by the receiver
    std::uint32_t write_index; // advanced by the senders; the receiver leaves it alone
};
static_assert(sizeof(mailbox_header) == kMailboxHeaderSize, "header is 20 bytes");

struct injector_message {
    std::uint32_t type;
    std::uint32_t count_or_code;
    INPUT_RECORD records[kMaxRecordsPerMessage];
};
static_assert(sizeof(injector_message) == kInjectorSlotSize, "a message fills one slot");

// A message of `type` with its count or code, every record zero.
injector_message MakeMessage(DWORD type, DWORD count_or_code);

// "ParleyInjector_pid<pid>", the mailbox of the process `pid` as senders
// before the per-user names knew it (and root's).
constexpr int kMailboxNameSize = 64;
void FormatMailboxName(char (&name)[kMailboxNameSize], DWORD process_id);

// The name of the mailbox that serves process `pid` run by user `uid`: for
// root "ParleyInjector_pid<pid>" (root takes it back from other users'
// leftovers); for any other user "ParleyInjector_u<uid>_pid<pid>_t<ticks>",
// with the process's start in clock ticks since boot, which no one can know
// before the process exists, so no one can take the name in advance. False
// when the start cannot be read.
bool FormatServedMailboxName(char (&name)[kMailboxNameSize], DWORD process_id, uid_t uid);

} // namespace injector

#endif // INJECTOR_MAILBOX_LAYOUT_H
