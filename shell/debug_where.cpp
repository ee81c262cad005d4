// where_text, the position the error report names.
#include "debug_where.h"

Tcl_Obj *where_text = nullptr;

const char *where_text_string(void)
{
    return where_text ? Tcl_GetString(where_text) : nullptr;
}

void clear_where_text(void)
{
    if (where_text) {
        Tcl_DecrRefCount(where_text);
        where_text = nullptr;
    }
}
