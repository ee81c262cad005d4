// One fuzz input: the first byte picks heading, tuple or relation text, or
// a call of the tuple or relation command (the rest is then a Tcl list of a
// subcommand and its arguments). A parse gives a value or a Tcl error; a
// value must regenerate text that parses back to an equal one. A command
// gives a result whose text generates, or a Tcl error.
#ifndef KOVA_FUZZ_PARSERS_H
#define KOVA_FUZZ_PARSERS_H

#include <cstddef>
#include <cstdint>
#include <tcl.h>

// Returns 1 when the text parsed, 0 when it was refused with a Tcl error;
// a broken round trip ends the process.
int KovaFuzzParse(Tcl_Interp *interp, const uint8_t *data, size_t size);

#endif
