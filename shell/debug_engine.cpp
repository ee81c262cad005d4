// The engine's state (debug_engine.h).
#include "debug_engine.h"

#include "file_name.h"

#include <algorithm>
#include <cstdlib>

namespace
{

const char ASSOC_KEY[] = "lumo::debug_engine";

// Tcl calls this when the interpreter is deleted, so an engine lives exactly as long as the
// interpreter it is attached to.
void delete_engine(ClientData data, Tcl_Interp *) noexcept
{
    delete static_cast<debug_engine *>(data);
}

} // namespace

debug_engine::~debug_engine()
{
    // Drops the one reference the engine holds on the error report's frame, if any.
    clear_where();
}

// The string_views in the indexes point into breakpoints_' strings, so any change to the vector,
// which may move them, must be followed by this rebuild.
void debug_engine::index_breakpoints()
{
    breakpoint_lines_.clear();
    breakpoint_files_.clear();
    line_bits_ = 0;
    for (const breakpoint &b : breakpoints_) {
        breakpoint_lines_.insert({b.normalised_name, b.line});
        line_bits_ |= line_bit(b.line);
        breakpoint_files_.insert(b.normalised_name);
    }
    ++breakpoint_changes_;
    // Pruning may erase map entries, so a pointer to the options last decided could dangle.
    conditions.decided = nullptr;
    if (!conditions.by_file.empty()) prune_breakpoint_options(*this);
}

void debug_engine::index_sources()
{
    source_index_.clear();
    for (const std::string &s : sources_)
        source_index_.insert(s);
}

void debug_engine::add_breakpoint(const char *name, int line)
{
    breakpoints_.push_back({name, normaliser.normalise(name), line});
    index_breakpoints();
}

void debug_engine::toggle_breakpoint(const char *name, int line)
{
    auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const breakpoint &b) {
        // Compares the name as given, not normalised: a relative and an absolute spelling of one
        // file are distinct breakpoints here.
        return b.line == line && b.name == name;
    });
    if (found == breakpoints_.end()) {
        add_breakpoint(name, line);
        return;
    }
    breakpoints_.erase(found);
    index_breakpoints();
}

void debug_engine::clear_breakpoints()
{
    breakpoints_.clear();
    index_breakpoints();
}

void debug_engine::add_source(const char *normalised_name)
{
    sources_.push_back(normalised_name);
    index_sources();
}

void debug_engine::add_watch(const char *name)
{
    watches_.push_back(name);
}

void debug_engine::remove_watch(const char *name)
{
    auto found = std::find(watches_.begin(), watches_.end(), name);
    // Only the first match goes; duplicates of the name remain.
    if (found != watches_.end()) watches_.erase(found);
}

void debug_engine::clear_lists()
{
    clear_breakpoints();
    sources_.clear();
    index_sources();
    watches_.clear();
}

void debug_engine::set_where(Tcl_Obj *frame)
{
    // Releases the old reference before taking over the caller's; nothing is incremented here.
    if (where_) Tcl_DecrRefCount(where_);
    where_ = frame;
}

debug_engine &engine_of(Tcl_Interp *interp)
{
    void *data = Tcl_GetAssocData(interp, ASSOC_KEY, nullptr);
    if (data) return *static_cast<debug_engine *>(data);
    debug_engine *engine = new debug_engine;
    Tcl_SetAssocData(interp, ASSOC_KEY, delete_engine, engine);
    return *engine;
}

void adopt_engine(Tcl_Interp *interp, debug_engine *engine)
{
    // Sets the engine under the same key engine_of reads, so later calls return this one instead
    // of making a new one.
    Tcl_SetAssocData(interp, ASSOC_KEY, delete_engine, engine);
}
