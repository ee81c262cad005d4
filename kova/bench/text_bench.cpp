// A relation's text form at 10k, 100k and 1M tuples: parsing it, hashing
// every tuple, and regenerating the text. Each should grow linearly with
// the cardinality; the fitted complexity is printed after the sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// Builds a heading of three attributes and one tuple per i. For i = 1000 the tuple is "{A 1000 B
// {name 23} C 1000.5}", since 1000 % 977 is 23, giving repeated B strings.
std::string relationText(int tuples)
{
    std::string text = "{A int B string C double} {";
    // About 40 bytes per tuple, so that appending does not keep regrowing the string at a million
    // tuples.
    text.reserve(size_t(tuples) * 40);
    for (int i = 0; i < tuples; ++i) {
        text += "{A " + std::to_string(i) + " B {name " + std::to_string(i % 977) + "} C " +
                std::to_string(i) + ".5} ";
    }
    text += "}";
    return text;
}

// A fresh value holding the text, converted to a relation.
Tcl_Obj *parsed(const std::string &text)
{
    Tcl_Interp *interp = KovaTestInterp(); // fills the stubs tables first
    Tcl_Obj *obj = Tcl_NewStringObj(text.data(), int(text.size()));
    Tcl_IncrRefCount(obj);
    // A failed parse leaves nothing to measure, so the benchmark stops outright.
    if (Tcl_ConvertToType(interp, obj, &Kova_RelationObjType) != TCL_OK) {
        abort();
    }
    return obj;
}

void BM_Parse(benchmark::State &state)
{
    std::string text = relationText(int(state.range(0)));
    for (auto _ : state) {
        Tcl_Obj *obj = parsed(text);
        benchmark::DoNotOptimize(Kova_RelationObjRelation(obj));
        // Freeing the relation is kept out of the timing, so only parsing is measured.
        state.PauseTiming();
        Tcl_DecrRefCount(obj);
        state.ResumeTiming();
    }
    // Gives the fitter its N for the complexity printed after the runs.
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Hash(benchmark::State &state)
{
    // Parsing happens once, outside the timed loop, so only the hashing of the tuples is measured.
    Tcl_Obj *obj = parsed(relationText(int(state.range(0))));
    Kova_Relation *r = Kova_RelationObjRelation(obj);
    for (auto _ : state) {
        unsigned int sum = 0;
        for (Kova_RelationIter it = Kova_RelationBegin(r); it != Kova_RelationEnd(r); ++it) {
            sum += Kova_TupleHash(*it);
        }
        // Using the sum keeps the compiler from dropping the hashing loop.
        benchmark::DoNotOptimize(sum);
    }
    Tcl_DecrRefCount(obj);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Regenerate(benchmark::State &state)
{
    Tcl_Obj *obj = parsed(relationText(int(state.range(0))));
    Kova_Relation *r = Kova_RelationObjRelation(obj);
    for (auto _ : state) {
        char *text = Kova_RelationStringOf(r);
        benchmark::DoNotOptimize(text);
        // The text comes from ckalloc and so is freed with ckfree, in every iteration.
        ckfree(text);
    }
    Tcl_DecrRefCount(obj);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Three sizes, each ten times the last, in milliseconds, with a linear fit requested.
BENCHMARK(BM_Parse)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Hash)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Regenerate)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
