// Which lines of a Tcl source file start a command, and where the bodies of
// the procedures it defines start, found with Tcl's own parser (no
// interpreter runs anything). Braced words are parsed as scripts too, so the
// bodies of proc, if, foreach, namespace eval and the like count; a braced
// word that is data may add lines, never remove one.
#ifndef LUMO_IDE_SOURCE_INDEX_H
#define LUMO_IDE_SOURCE_INDEX_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumo_ide
{

class SourceIndex
{
public:
    // Reads and indexes a file. False, with the reason, when it cannot be read.
    bool load(const std::string &path, std::string &error);
    // Indexes a script text.
    void index(const std::string &text);

    bool starts_command(int line) const { return lines_.count(line) != 0; }
    // The first line at or after line that starts a command; -1 when none.
    int next_command_line(int line) const;
    // The line of the first command of a procedure's body. The name matches
    // as written in the proc command, fully qualified by the enclosing
    // namespace eval bodies, or by its last component when only one
    // procedure has it. -1 when not found (or when the body is empty).
    int proc_body_line(const std::string &name) const;
    // Every procedure found, fully qualified, with its body's first line.
    const std::map<std::string, int> &procs() const { return procs_; }
    // The files the script sources in a form that names them without running
    // anything: `source NAME` with a literal name, or with
    // [file join [file dirname [info script]] NAME] (made relative to the
    // directory of the file loaded).
    const std::vector<std::string> &sourced() const { return sourced_; }

private:
    void parse(const char *text, int length, int first_line, const std::string &ns);

    std::set<int> lines_;
    std::map<std::string, int> procs_; // "::ns::name" -> first body line
    std::vector<std::string> sourced_;
    std::string directory_; // of the file loaded, with a trailing slash
};

} // namespace lumo_ide

#endif
