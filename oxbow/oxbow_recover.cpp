// Damaged database files: the recover subcommand, and what a handle does
// when an operation finds its file damaged or needing recovery.
#include "oxbow.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Errors that say the file itself is damaged (or was left so), which
// gdbm_recover can mend, as opposed to a write that found no room or a
// missing key. Reads and seeks fail where a file was cut short.
bool damaged(int code)
{
    switch (code) {
    case GDBM_NEED_RECOVERY:
    case GDBM_FILE_READ_ERROR:
    case GDBM_FILE_SEEK_ERROR:
    case GDBM_BAD_BUCKET:
    case GDBM_BAD_HEADER:
    case GDBM_BAD_AVAIL:
    case GDBM_BAD_HASH_TABLE:
    case GDBM_BAD_DIR_ENTRY:
    case GDBM_BUCKET_CACHE_CORRUPTED:
    case GDBM_BAD_HASH_ENTRY:
    case GDBM_DIR_OVERFLOW:
    case GDBM_BAD_FILE_OFFSET:
    case GDBM_FILE_EOF:
        return true;
    default:
        return false;
    }
}

// gdbm_recover's messages about what it skipped, kept for the result; a
// badly damaged file could produce many, so only the first ones are kept.
constexpr size_t maxMessages = 100;

struct Report {
    std::vector<std::string> messages;
    size_t dropped = 0;
};

extern "C" void collectMessage(void *data, const char *format, ...)
{
    auto *report = static_cast<Report *>(data);
    if (report->messages.size() >= maxMessages) {
        ++report->dropped;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    try {
        report->messages.emplace_back(text);
    } catch (...) {
        ++report->dropped; // out of memory: the count still tells
    }
}

struct RecoverOption {
    const char *name;
    int flag;                     // GDBM_RCVR_*
    size_t gdbm_recovery::*limit; // the member a value goes to, or null
};

const RecoverOption recoverOptions[] = {
    {"-backup", GDBM_RCVR_BACKUP, nullptr},
    {"-force", GDBM_RCVR_FORCE, nullptr},
    {"-max_failed_keys", GDBM_RCVR_MAX_FAILED_KEYS, &gdbm_recovery::max_failed_keys},
    {"-max_failed_buckets", GDBM_RCVR_MAX_FAILED_BUCKETS, &gdbm_recovery::max_failed_buckets},
    {"-max_failures", GDBM_RCVR_MAX_FAILURES, &gdbm_recovery::max_failures},
    {nullptr, 0, nullptr},
};

void put(Tcl_Obj *dict, const char *key, Tcl_Obj *value)
{
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

Tcl_Obj *count(size_t n)
{
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n));
}

// The error a failed gdbm_recover left, and its message: some of its
// failures set only the handle's own error, or only the system's (`reason`,
// errno just after the call).
int recoveryFailure(const Gdbm_Handle *h, int reason, std::string &message)
{
    // No room for the new file: that is why, whatever gdbm last noted while
    // reading the damaged one (a bad bucket it skipped, say).
    bool noRoom = reason == ENOSPC || reason == EFBIG || reason == EDQUOT;
    if (!noRoom) {
        int code = gdbm_errno != GDBM_NO_ERROR ? gdbm_errno : gdbm_last_errno(h->dbf);
        if (code != GDBM_NO_ERROR) {
            message = Gdbm_Message(h, code);
            return code;
        }
    }
    int code = noRoom ? GDBM_FILE_WRITE_ERROR : GDBM_UNKNOWN_ERROR;
    message = gdbm_strerror(code);
    if (reason != 0) {
        message += std::string(": ") + std::strerror(reason);
    }
    return code;
}

} // namespace

// handle recover ?-backup? ?-force? ?-max_failed_keys n? ?-max_failed_buckets n?
//               ?-max_failures n?
// The result is a dictionary: recovered_keys, recovered_buckets,
// failed_keys, failed_buckets, duplicate_keys, backup (the backup file's
// name, or empty) and messages (what gdbm reported about the failures).
int Gdbm_Recover(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    std::string prefix = std::string("error: ") + Tcl_GetString(objv[0]) + " recover - ";
    gdbm_recovery rcvr{};
    Report report;
    rcvr.errfun = collectMessage;
    rcvr.data = &report;
    int flags = GDBM_RCVR_ERRFUN;
    for (int i = 2; i < objc; ++i) {
        int index = 0;
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], recoverOptions, sizeof(RecoverOption),
                                      "option", TCL_EXACT, &index) != TCL_OK) {
            return Gdbm_ArgsError(interp, prefix + Tcl_GetString(Tcl_GetObjResult(interp)));
        }
        const RecoverOption &option = recoverOptions[index];
        flags |= option.flag;
        if (option.limit == nullptr) {
            continue;
        }
        if (i + 1 >= objc) {
            return Gdbm_UsageError(interp, prefix + option.name + " needs a value");
        }
        Tcl_WideInt value = 0;
        if (Tcl_GetWideIntFromObj(nullptr, objv[++i], &value) != TCL_OK || value < 0) {
            return Gdbm_ArgsError(interp, prefix + option.name + " needs a count, not \"" +
                                              Tcl_GetString(objv[i]) + "\"");
        }
        rcvr.*option.limit = static_cast<size_t>(value);
    }
    if (!h->writer) {
        return Gdbm_Fail(interp, GDBM_READER_CANT_REORGANIZE,
                         prefix + "the database is open as a reader; open it with -writer to "
                                  "recover it");
    }
    errno = 0;
    int status = gdbm_recover(h->dbf, &rcvr, flags);
    int reason = errno;
    Gdbm_ObjRef result(Tcl_NewDictObj());
    put(result.get(), "recovered_keys", count(rcvr.recovered_keys));
    put(result.get(), "recovered_buckets", count(rcvr.recovered_buckets));
    put(result.get(), "failed_keys", count(rcvr.failed_keys));
    put(result.get(), "failed_buckets", count(rcvr.failed_buckets));
    put(result.get(), "duplicate_keys", count(rcvr.duplicate_keys));
    // The name gdbm made from the file's, in the file system's encoding.
    Tcl_DString backup;
    Tcl_ExternalToUtfDString(nullptr, rcvr.backup_name != nullptr ? rcvr.backup_name : "", -1,
                             &backup);
    put(result.get(), "backup",
        Tcl_NewStringObj(Tcl_DStringValue(&backup), Tcl_DStringLength(&backup)));
    Tcl_DStringFree(&backup);
    Tcl_Obj *messages = Tcl_NewObj();
    for (const std::string &m : report.messages) {
        Tcl_ListObjAppendElement(nullptr, messages,
                                 Tcl_NewStringObj(m.data(), static_cast<int>(m.size())));
    }
    if (report.dropped != 0) {
        Tcl_ListObjAppendElement(
            nullptr, messages,
            Tcl_ObjPrintf("... and %lu more", static_cast<unsigned long>(report.dropped)));
    }
    put(result.get(), "messages", messages);
    std::free(rcvr.backup_name);
    if (status != 0) {
        std::string message;
        int code = recoveryFailure(h, reason, message);
        return Gdbm_Fail(interp, code, prefix + message);
    }
    return Gdbm_OkObj(interp, result.get());
}

bool Gdbm_Mend(Gdbm_Handle *h, int code, bool mayRecover, std::string &note)
{
    if (h->dbf == nullptr || code == GDBM_ITEM_NOT_FOUND) {
        return false;
    }
    bool needsRecovery = gdbm_needs_recovery(h->dbf) != 0;
    if (!needsRecovery && !damaged(code)) {
        return false; // an ordinary failure: a reader's store, say
    }
    if (code != GDBM_NEED_RECOVERY) {
        // The moment gdbm would have called a fatal function.
        Gdbm_NoteFatal(Gdbm_Message(h, code));
    }
    const char *needs = code == GDBM_NEED_RECOVERY ? " (" : " (the database needs recovery: ";
    if (!h->writer) {
        note = std::string(needs) + "open it with -writer and use the handle's recover subcommand)";
        return false;
    }
    if (!damaged(code)) {
        note = std::string(needs) +
               "the handle's next operation recovers it, or use its recover subcommand)";
        return false;
    }
    if (!mayRecover) {
        note = " (after recovering the database)";
        return false;
    }
    gdbm_recovery rcvr{};
    errno = 0;
    int status = gdbm_recover(h->dbf, &rcvr, GDBM_RCVR_BACKUP);
    int reason = errno;
    std::free(rcvr.backup_name);
    if (status != 0) {
        std::string message;
        recoveryFailure(h, reason, message);
        note = " (recovering the database failed: " + message + ")";
        return false;
    }
    return true;
}
