// Relvar transactions: the stack of open transactions, the relvars each
// one changed, and the single-command transactions of modifying commands.
#include "kova_relvar.h"

// Allocates a transaction with an empty set of modified relvars. isSingleCommand marks the
// implicit transaction that Kova_RelvarStartCommand opens for one modifying command; while it is
// innermost, any further modifying command is refused.
Kova_RelvarTransaction *Kova_RelvarNewTransaction(int isSingleCommand)
{
    Kova_RelvarTransaction *t =
        static_cast<Kova_RelvarTransaction *>(Kova_Alloc(sizeof(Kova_RelvarTransaction)));
    t->isSingleCommand = isSingleCommand;
    t->modifiedRelvars = Kova_PtrVector::withCapacity(1);
    return t;
}

void Kova_RelvarDeleteTransaction(Kova_RelvarTransaction *t)
{
    delete t->modifiedRelvars;
    Kova_Free(t);
}

void Kova_RelvarStartTransaction(Kova_RelvarInfo *info, int isSingleCommand)
{
    // At most one popped record is cached in info->spare. Reusing it means that a start followed
    // by a pop usually allocates nothing.
    Kova_RelvarTransaction *t = info->spare;
    if (t) {
        info->spare = nullptr;
        t->isSingleCommand = isSingleCommand;
    } else {
        t = Kova_RelvarNewTransaction(isSingleCommand);
    }
    info->transactions->pushBack(t);
}

void Kova_RelvarPopTransaction(Kova_RelvarInfo *info)
{
    Kova_RelvarTransaction *t = Kova_RelvarInnerTransaction(info);
    KOVA_ASSERT(t != nullptr);
    info->transactions->popBack();
    // A record is kept as the spare only when no spare is cached and its vector has capacity 8 or
    // less. A transaction that touched many relvars would otherwise keep its large vector alive;
    // such a record is freed instead.
    if (info->spare == nullptr && t->modifiedRelvars->capacity() <= 8) {
        t->modifiedRelvars->clear();
        info->spare = t;
        return;
    }
    Kova_RelvarDeleteTransaction(t);
}

Kova_RelvarTransaction *Kova_RelvarInnerTransaction(Kova_RelvarInfo *info)
{
    if (info->transactions->size() == 0) {
        return nullptr;
    }
    return static_cast<Kova_RelvarTransaction *>(info->transactions->back());
}

int Kova_RelvarTransModifiedRelvar(Kova_RelvarInfo *info, Kova_Relvar *rv)
{
    Kova_RelvarTransaction *t = Kova_RelvarInnerTransaction(info);
    KOVA_ASSERT(t != nullptr);
    // setAdd reports whether rv was newly added, so the caller's first-change work runs once per
    // relvar in each transaction.
    return t->modifiedRelvars->setAdd(rv);
}

int Kova_RelvarStartCommand(Kova_RelvarInfo *info, Kova_Relvar *rv)
{
    Kova_RelvarTransaction *t = Kova_RelvarInnerTransaction(info);
    // Returns 1 when the modification may go on. During constraint evaluation, or inside a
    // single-command transaction, it returns 0. With no transaction open it opens a single-command
    // one.
    if (info->evaluating) {
        return 0; // constraint scripts change nothing
    }
    if (!t) {
        Kova_RelvarStartTransaction(info, 1);
    } else if (t->isSingleCommand) {
        return 0;
    }
    if (Kova_RelvarTransModifiedRelvar(info, rv)) {
        Kova_RelvarPushSaved(rv);
    }
    return 1;
}
