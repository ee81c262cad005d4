// Values as listings show them: cut at a length, relations by heading and
// size. See value_text.h.
#include "value_text.h"

#include "tcl_words.h"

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

} // namespace

bool relation_parts(const std::string &value, std::vector<std::string> &heading,
                    std::vector<std::string> &tuples)
{
    std::vector<std::string> parts;
    return split_list(value, parts) && parts.size() == 2 && split_list(parts[0], heading) &&
           heading.size() % 2 == 0 && split_list(parts[1], tuples);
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
    return "relation {" + list_of(heading) + "} (" + std::to_string(tuples.size()) +
           (tuples.size() == 1 ? " tuple)" : " tuples)");
}

} // namespace lumo_ide
