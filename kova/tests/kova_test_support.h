// The interpreter the unit tests share.
#ifndef KOVA_TEST_SUPPORT_H
#define KOVA_TEST_SUPPORT_H

#include <string>
#include <tcl.h>

// Created on first use, with the stubs tables of the core filled in.
Tcl_Interp *KovaTestInterp();

// The error code of the error last left in the interpreter.
std::string KovaErrorCode(Tcl_Interp *interp);

#endif
