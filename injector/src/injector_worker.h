// The worker thread's job: take messages out of this process's mailbox and
// feed them to the console until the stop event is signalled.
#ifndef INJECTOR_WORKER_H
#define INJECTOR_WORKER_H

#include <memory>

#include "cmcl_kernel.h"
#include "cmcl_mailbox.h"

namespace injector
{

constexpr unsigned kWorkerExitNormal = 0;
constexpr unsigned kWorkerExitNoMailbox = 1638;

class InjectorWorker : public ThreadHandler
{
public:
    // Neither handle is owned; both must outlive run().
    InjectorWorker(HANDLE console_input, HANDLE stop_event);
    ~InjectorWorker() override;
    unsigned run() override;

    // Acts on one message: input records, a control event, or nothing.
    static void Deliver(HANDLE console_input, const injector_message &message);

private:
    std::unique_ptr<CMclMailbox> mailbox_;
    HANDLE console_input_;
    HANDLE stop_event_;
    char failure_text_[512];
};

} // namespace injector

#endif // INJECTOR_WORKER_H
