// LUMO_ASSERT(expr): an invariant of our own code, stated where it holds.
//
// Checked when LUMO_ASSERTS is 1: by default in builds without NDEBUG, that
// is the Debug build of the sanitizer flavour (scripts/build sanitize);
// compiled out in the release flavour (RelWithDebInfo defines NDEBUG). A
// build may set -DLUMO_ASSERTS=0 or 1 to choose otherwise. A failed check
// names the expression and its place on stderr and aborts, so that the
// sanitizer flavour's tests stop at the first broken invariant.
//
// Only for what our own code guarantees, never for outside input (a peer's
// shared memory, a file, a script's arguments): those get an error path.
// The expression must be cheap and free of side effects; compiled out, it
// is still parsed, never evaluated.
#ifndef LUMO_CHECK_H
#define LUMO_CHECK_H

#include <cstdio>
#include <cstdlib>

#ifndef LUMO_ASSERTS
#ifdef NDEBUG
#define LUMO_ASSERTS 0
#else
#define LUMO_ASSERTS 1
#endif
#endif

namespace lumo
{

[[noreturn]] inline void AssertFailed(const char *expr, const char *file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, expr);
    std::abort();
}

} // namespace lumo

#if LUMO_ASSERTS
#define LUMO_ASSERT(expr) ((expr) ? (void)0 : ::lumo::AssertFailed(#expr, __FILE__, __LINE__))
#else
#define LUMO_ASSERT(expr) ((void)sizeof(!(expr)))
#endif

#endif // LUMO_CHECK_H
