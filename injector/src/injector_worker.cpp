// The worker thread: opens this process's mailbox, then takes each message
// and types its records into the console (or raises its control event)
// until the stop event is signalled; failures go to the debugger output.
#include "injector_worker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

namespace injector
{

InjectorWorker::InjectorWorker(HANDLE console_input, HANDLE stop_event)
    : console_input_(console_input), stop_event_(stop_event)
{
    failure_text_[0] = '\0';
}

InjectorWorker::~InjectorWorker() = default;

unsigned InjectorWorker::run()
{
    char name[kMailboxNameSize];
    if (!FormatServedMailboxName(name, GetCurrentProcessId(), geteuid()))
        FormatMailboxName(name, GetCurrentProcessId());
    mailbox_.reset(new (std::nothrow) CMclMailbox(kInjectorSlotCount, kInjectorSlotSize, name,
                                                  nullptr, GetCurrentProcessId()));
    const DWORD status = mailbox_ == nullptr ? ERROR_OUTOFMEMORY : mailbox_->status();
    if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) {
        int used = std::snprintf(failure_text_, sizeof failure_text_,
                                 "Parley's injector DLL could not start IPC: [%u] ", status);
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, status, 0, failure_text_ + used,
                       static_cast<DWORD>(sizeof failure_text_ - used), nullptr);
        OutputDebugStringA(failure_text_);
        mailbox_.reset();
        return kWorkerExitNoMailbox;
    }
    OutputDebugStringA("Parley's injector DLL loaded and ready.\n");

    injector_message message;
    while (mailbox_->receive(&message, stop_event_, INFINITE)) {
        Deliver(console_input_, message);
    }
    mailbox_.reset();
    return kWorkerExitNormal;
}

void InjectorWorker::Deliver(HANDLE console_input, const injector_message &message)
{
    switch (message.type) {
    case kMessageInputRecords: {
        // More records than a slot holds: the message is malformed, and ignored whole.
        if (message.count_or_code > kMaxRecordsPerMessage) return;
        DWORD written = 0;
        WriteConsoleInputA(console_input, message.records, message.count_or_code, &written);
        return;
    }
    case kMessageControlEvent:
        GenerateConsoleCtrlEvent(message.count_or_code, 0);
        return;
    default:
        return; // unknown kinds are taken and ignored
    }
}

} // namespace injector
