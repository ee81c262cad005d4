// A mailbox of C slots of S bytes in named shared memory, guarded by a named
// mutex, with named semaphores counting its free and filled slots.
#ifndef INJECTOR_CMCL_MAILBOX_H
#define INJECTOR_CMCL_MAILBOX_H

#include <memory>
#include <string>

#include "cmcl_kernel.h"
#include "cmcl_shared_memory.h"
#include "mailbox_layout.h"

namespace injector
{

class CMclMailbox
{
public:
    // Creates the mailbox or opens the one the other side created. It is
    // usable when status() is 0 or 183; 87 means it exists with other dimensions.
    // `serves_process`, when nonzero, is the process the mailbox belongs to:
    // objects of the name made before that process started are leftovers of
    // an earlier process with the same ID, and are reclaimed.
    CMclMailbox(DWORD slot_count, DWORD slot_size, const char *name,
                SECURITY_ATTRIBUTES *security = nullptr, DWORD serves_process = 0);
    virtual ~CMclMailbox();
    CMclMailbox(const CMclMailbox &) = delete;
    CMclMailbox &operator=(const CMclMailbox &) = delete;

    DWORD status() const { return status_; }
    bool creator() const { return creator_; }
    bool usable() const { return status_ == ERROR_SUCCESS || status_ == ERROR_ALREADY_EXISTS; }

    // Takes the next message into `destination` (S bytes). False when
    // `stop_event` was signalled, the time-out expired or a wait failed.
    bool receive(void *destination, HANDLE stop_event, DWORD timeout);
    // Puts `source` (S bytes) into the next free slot, waiting for one; the
    // sending side's half. `stop_event` may be null.
    bool post(const void *source, HANDLE stop_event, DWORD timeout);

    // Gives this side's share back now (the destructor does it otherwise).
    // Returns the number of messages that went with the mailbox because this
    // side was its last holder and no receiver had taken them.
    LONG Release();

    const mailbox_header *header() const { return header_; }
    // Messages posted and not yet taken by a receiver.
    LONG pending() const;

    // The names of the objects of the mailbox called `name`.
    static std::string GuardMutexName(const std::string &name);
    static std::string FreeCountName(const std::string &name);
    static std::string PendingCountName(const std::string &name);
    // Removes every named object of a mailbox, whoever holds it.
    static void RemoveNames(const std::string &name);

private:
    DWORD Open(SECURITY_ATTRIBUTES *security);
    void RemoveUnfinishedLeftovers() const;
    bool GuardMutexIsLeftover() const;
    DWORD OpenSemaphores(SECURITY_ATTRIBUTES *security);
    LONG Close();
    // Whether slot `index` lies inside the held mapping (an invariant).
    bool SlotInMapping(DWORD index) const;

    std::unique_ptr<CMclSharedMemory> shared_memory_;
    mailbox_header *header_ = nullptr;
    unsigned char *slots_ = nullptr;
    std::unique_ptr<KernelMutex> guard_mutex_;
    std::unique_ptr<KernelSemaphore> free_count_;
    std::unique_ptr<KernelSemaphore> pending_count_;
    DWORD status_ = 0;
    bool creator_ = false;

    const DWORD slot_count_;
    const DWORD slot_size_;
    const std::string name_;
    bool holding_ = false;      // counted among the holders of the named objects
    bool serves_known_ = false; // whether served_since_ holds the start below
    timespec served_since_{};   // when the process the mailbox serves started
    uid_t owner_uid_ = 0;       // the user the objects are made as
};

} // namespace injector

#endif // INJECTOR_CMCL_MAILBOX_H
