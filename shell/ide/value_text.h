// Values as a debugger lists them: long ones cut with their full length,
// kova relations by heading and size. Shared by lumodbg and lumodap.
#ifndef LUMO_IDE_VALUE_TEXT_H
#define LUMO_IDE_VALUE_TEXT_H

#include <string>
#include <vector>

namespace lumo_ide
{

// A value cut after limit characters (0: never), with "…" and its full
// length: "1 2 3… (28893 characters)". Cuts between UTF-8 characters.
std::string shorten(const std::string &text, int limit);

// A kova relation's string form ({heading} {tuple ...}) as its heading and
// cardinality, "relation {a int b string} (5000 tuples)"; "" when the text
// is not one.
std::string relation_summary(const std::string &value);

// The heading (name type ...) and tuples of a relation's string form
// ({heading} {tuple ...}); false when the text is not one.
bool relation_parts(const std::string &value, std::vector<std::string> &heading,
                    std::vector<std::string> &tuples);

} // namespace lumo_ide

#endif
