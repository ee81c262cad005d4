// SourceIndex: see source_index.h.
#include "source_index.h"

#include "tcl_words.h"

#include <tcl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumo_ide
{

namespace
{

// Counts the newlines in the half-open range [from, to); parse adds this to a known line number to
// get the line of a later position, e.g. a command that starts two newlines after the counted
// position is two lines further down.
int lines_in(const char *from, const char *to)
{
    return static_cast<int>(std::count(from, to, '\n'));
}

// The text of a word that is one literal piece (bare or braced), else false.
bool literal_word(const Tcl_Token *word, std::string &text, bool &braced)
{
    // A simple word has one component, a text piece right after it in the token array. For a
    // braced word that piece leaves the braces out, so braced is read from the word's own first
    // character.
    if (word->type != TCL_TOKEN_SIMPLE_WORD) return false;
    const Tcl_Token *piece = word + 1;
    text.assign(piece->start, static_cast<size_t>(piece->size));
    braced = word->start[0] == '{';
    return true;
}

std::string qualify(const std::string &ns, const std::string &name)
{
    // A name starting with "::" is kept as it is; otherwise ns is put in front, so at the top
    // level (ns "") "p" becomes "::p", and in "::a" it becomes "::a::p".
    if (name.compare(0, 2, "::") == 0) return name;
    return ns + "::" + name;
}

// The part after the last "::".
std::string tail(const std::string &name)
{
    // E.g. "::a::p" gives "p"; a name without "::" is its own tail.
    size_t at = name.rfind("::");
    return at == std::string::npos ? name : name.substr(at + 2);
}

} // namespace

bool SourceIndex::load(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // directory_ keeps its trailing slash, so relative sourced names are appended to it directly;
    // a path with no slash gives "" and leaves them relative.
    size_t slash = path.rfind('/');
    directory_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    index(text.str());
    return true;
}

void SourceIndex::index(const std::string &text)
{
    init_tcl();
    // Each call starts from empty sets, so indexing a changed file again drops its old lines,
    // procedures and sourced files.
    lines_.clear();
    procs_.clear();
    sourced_.clear();
    parse(text.data(), static_cast<int>(text.size()), 1, "");
}

void SourceIndex::parse(const char *text, int length, int first_line, const std::string &ns)
{
    const char *p = text, *end = text + length;
    int line = first_line;
    const char *counted = text; // line is the line of this position
    while (p < end) {
        Tcl_Parse parsed;
        Tcl_Parse &parse_ = parsed;
        // With no interpreter, no error message is left anywhere; a text that fails to parse ends
        // this scan, and for a nested word only that word's scan.
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse_) != TCL_OK) {
            Tcl_FreeParse(&parse_);
            return; // the rest does not parse: no more lines from it
        }
        if (parse_.numWords > 0) {
            // Counting resumes from the last counted position, so the text is scanned once.
            // commandStart is past leading comments and blanks, so the recorded line is that of
            // the first word.
            line += lines_in(counted, parse_.commandStart);
            counted = parse_.commandStart;
            int command_line = line;
            lines_.insert(command_line);

            std::vector<const Tcl_Token *> words;
            const Tcl_Token *token = parse_.tokenPtr;
            for (int w = 0; w < parse_.numWords; ++w) {
                words.push_back(token);
                // Each word token is followed by its numComponents sub-tokens, so the next word
                // lies numComponents + 1 tokens further on.
                token += token->numComponents + 1;
            }
            std::string first, text_of;
            bool braced = false;
            // A first word that is not literal leaves first empty, so none of the command checks
            // below match.
            literal_word(words[0], first, braced);
            if (first == "source" && words.size() == 2) {
                std::string name;
                bool b;
                const std::string prefix = "[file join [file dirname [info script]] ";
                std::string raw(words[1]->start, static_cast<size_t>(words[1]->size));
                if (literal_word(words[1], name, b)) {
                    sourced_.push_back(name[0] == '/' ? name : directory_ + name);
                } else if (raw.compare(0, prefix.size(), prefix) == 0 && raw.back() == ']') {
                    name = raw.substr(prefix.size(), raw.size() - prefix.size() - 1);
                    if (name.find_first_of(" \t[]$\\{}\"") == std::string::npos)
                        sourced_.push_back(directory_ + name);
                }
            }
            std::string inner_ns = ns;
            // For `namespace eval name ...`, nested scripts are parsed under that namespace; e.g.
            // "a" inside "::x" gives "::x::a", and at the top level it gives "::a".
            if (first == "namespace" && words.size() >= 4) {
                std::string sub, name;
                bool b1, b2;
                if (literal_word(words[1], sub, b1) && sub == "eval" &&
                    literal_word(words[2], name, b2))
                    inner_ns = name.compare(0, 2, "::") == 0 ? name : ns + "::" + name;
            }
            // Commands substituted in a word (`set s [relation restrict ...]`)
            // are commands too, with their own braced words.
            for (size_t w = 0; w < words.size(); ++w) {
                const Tcl_Token *piece = words[w] + 1;
                for (int c = 0; c < words[w]->numComponents; ++c, ++piece) {
                    if (piece->type != TCL_TOKEN_COMMAND) continue;
                    // piece->start is at the '[', so start + 1 and size - 2 cover the script
                    // between the brackets.
                    int piece_line = command_line + lines_in(parse_.commandStart, piece->start);
                    parse(piece->start + 1, piece->size - 2, piece_line, inner_ns);
                }
            }
            for (size_t w = 1; w < words.size(); ++w) {
                // Every braced argument after the first word is parsed as a script, such as if and
                // foreach bodies or a namespace eval script.
                if (!literal_word(words[w], text_of, braced) || !braced) continue;
                const Tcl_Token *piece = words[w] + 1;
                int word_line = command_line + lines_in(parse_.commandStart, piece->start);
                std::set<int> saved;
                bool proc_body = first == "proc" && words.size() == 4 && w == 3;
                // lines_ is emptied first so that its smallest entry after parsing is the body's
                // first command line; the saved lines are merged back afterwards. A body with no
                // command gets no procedure entry.
                if (proc_body) saved.swap(lines_);
                parse(piece->start, piece->size, word_line, inner_ns);
                if (proc_body) {
                    std::string name;
                    bool b;
                    if (literal_word(words[1], name, b) && !lines_.empty())
                        procs_[qualify(ns, name)] = *lines_.begin();
                    lines_.insert(saved.begin(), saved.end());
                }
            }
        }
        const char *next = parse_.commandStart + parse_.commandSize;
        Tcl_FreeParse(&parse_);
        // Stops on a parse that does not advance, which would otherwise loop forever.
        if (next <= p) break;
        p = next;
    }
}

int SourceIndex::next_command_line(int line) const
{
    auto it = lines_.lower_bound(line);
    return it == lines_.end() ? -1 : *it;
}

int SourceIndex::proc_body_line(const std::string &name) const
{
    std::string wanted = name.compare(0, 2, "::") == 0 ? name : "::" + name;
    auto exact = procs_.find(wanted);
    if (exact != procs_.end()) return exact->second;
    // When there is no exact match, an unqualified name matches a procedure of any namespace with
    // that tail, but only when exactly one does: "p" with both "::a::p" and "::b::p" gives -1.
    int found = -1, count = 0;
    for (const auto &entry : procs_) {
        if (tail(entry.first) == tail(name) && name.find("::") == std::string::npos) {
            found = entry.second;
            ++count;
        }
    }
    return count == 1 ? found : -1;
}

} // namespace lumo_ide
