// Everything of the extension's internals in one include.
#ifndef KOVA_INT_H
#define KOVA_INT_H

#include "kova_utils.h"
#include "kova_vector.h"
#include "kova_attribute.h"
#include "kova_tupleheading.h"
#include "kova_tuple.h"
#include "kova_joinmap.h"
#include "kova_relation.h"
#include "kova_tupleobj.h"
#include "kova_relationobj.h"
#include "kova_dispatch.h"
#include "kova_tuplecmd.h"
#include "kova_raii.h"

#endif
