// The log message scan that the shell and lumodap share: where an
// expression starts and ends, and what a { never closed leaves.
#include <gtest/gtest.h>

#include <lumo/log_message.h>

#include <string>
#include <vector>

namespace
{

// The pieces as "text|expression" ("text|" with no expression after).
std::vector<std::string> shown(const std::vector<lumo::log_message_piece> &pieces)
{
    std::vector<std::string> out;
    for (const lumo::log_message_piece &p : pieces)
        out.push_back(p.text + "|" + (p.expression ? "<" + *p.expression + ">" : ""));
    return out;
}

TEST(LogMessage, SplitsTextAndExpressionsAtMatchingBraces)
{
    struct Case {
        const char *message;
        bool closed;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", true, {}},
        {"plain text", true, {"plain text|"}},
        {"k={$k}", true, {"k=|<$k>"}},
        {"{$a}{$b} end", true, {"|<$a>", "|<$b>", " end|"}},
        {"d={[dict get $d {a b}]}!", true, {"d=|<[dict get $d {a b}]>", "!|"}},
        {"empty {} here", true, {"empty |<>", " here|"}},
        {"a } b", true, {"a } b|"}},
        // A { never closed: the pieces before it, then the rest as text.
        {"a {b", false, {"a {b|"}},
        {"k={$k} {$k {1}", false, {"k=|<$k>", " {$k {1}|"}},
        {"{", false, {"{|"}},
    };
    for (const Case &c : cases) {
        std::vector<lumo::log_message_piece> pieces = {{"stale", std::nullopt}};
        EXPECT_EQ(lumo::split_log_message(c.message, pieces), c.closed) << c.message;
        EXPECT_EQ(shown(pieces), c.pieces) << c.message;
    }
}

} // namespace
