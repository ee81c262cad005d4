// A breakpoint's log message, as the shell and lumodap read it: literal
// text with expressions between braces, each expression running to its
// matching brace ("{[dict get $d {a b}]}" is one expression).
#ifndef LUMO_LOG_MESSAGE_H
#define LUMO_LOG_MESSAGE_H

#include <optional>
#include <string>
#include <vector>

namespace lumo
{

// Text, then the expression that follows it (none after the last text).
struct log_message_piece {
    std::string text;
    std::optional<std::string> expression;
};

// Splits message into pieces. False when a { is never closed: the last
// piece then holds the text from the last expression to the end, that {
// included, as text.
inline bool split_log_message(const std::string &message, std::vector<log_message_piece> &pieces)
{
    pieces.clear();
    std::string text;
    for (size_t i = 0; i < message.size();) {
        if (message[i] != '{') {
            text += message[i++];
            continue;
        }
        int depth = 0;
        size_t j = i;
        for (; j < message.size(); ++j) {
            if (message[j] == '{') ++depth;
            if (message[j] == '}' && --depth == 0) break;
        }
        if (j >= message.size()) {
            pieces.push_back({text + message.substr(i), std::nullopt});
            return false;
        }
        pieces.push_back({text, message.substr(i + 1, j - i - 1)});
        text.clear();
        i = j + 1;
    }
    if (!text.empty()) pieces.push_back({text, std::nullopt});
    return true;
}

} // namespace lumo

#endif // LUMO_LOG_MESSAGE_H
