// Values as listings show them: cut at a length, relations by heading and
// size. See value_text.h.
#include "value_text.h"

#include <tcl.h>

namespace lumo_ide
{

namespace
{

// The number of UTF-8 characters of a text (continuation bytes not counted).
size_t characters(const std::string &text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool split(const std::string &text, std::vector<std::string> &out)
{
    int count = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(nullptr, text.c_str(), &count, &elements) != TCL_OK) return false;
    out.assign(elements, elements + count);
    Tcl_Free(reinterpret_cast<char *>(elements));
    return true;
}

} // namespace

bool relation_parts(const std::string &value, std::vector<std::string> &heading,
                    std::vector<std::string> &tuples)
{
    std::vector<std::string> parts;
    return split(value, parts) && parts.size() == 2 && split(parts[0], heading) &&
           heading.size() % 2 == 0 && split(parts[1], tuples);
}

std::string shorten(const std::string &text, int limit)
{
    if (limit <= 0 || text.size() <= static_cast<size_t>(limit)) return text;
    size_t total = characters(text);
    if (total <= static_cast<size_t>(limit)) return text;
    size_t end = 0;
    for (int kept = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (kept++ == limit) break;
    }
    return text.substr(0, end) + "\u2026 (" + std::to_string(total) + " characters)";
}

std::string relation_summary(const std::string &value)
{
    std::vector<std::string> heading, tuples;
    if (!relation_parts(value, heading, tuples)) return "";
    std::vector<const char *> words;
    for (const std::string &w : heading)
        words.push_back(w.c_str());
    char *merged = Tcl_Merge(static_cast<int>(words.size()), words.data());
    std::string out = "relation {" + std::string(merged) + "} (" + std::to_string(tuples.size()) +
                      (tuples.size() == 1 ? " tuple)" : " tuples)");
    Tcl_Free(merged);
    return out;
}

} // namespace lumo_ide
