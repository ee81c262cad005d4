// Launch attributes: see dap_launch.h.
#include "dap_launch.h"

#include "peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace lumo_dap
{

namespace
{

// stat follows symbolic links, so a link to a directory counts as a directory; a path that is
// missing or cannot be reached gives false.
bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path relative to base (the launch's cwd) made absolute and normalised
// as Tcl normalises the files it sources.
std::string against(const std::string &base, const std::string &path)
{
    // An absolute path skips the base. With no base it is made absolute against lumodap's own
    // working directory. For example, base "/w/proj" and "lib/a.tcl" give "/w/proj/lib/a.tcl"
    // before normalising; a base ending in "/" gets no second slash.
    if (path.empty() || path[0] == '/') return normalize_path(path);
    if (base.empty()) return normalize_path(lumo_ide::absolute_path(path));
    return normalize_path(base + (base.back() == '/' ? "" : "/") + path);
}

// The project file separates its items with ";" (and breakpoints with ","):
// a name holding one cannot be passed to the shell.
bool project_name_ok(const std::string &name)
{
    return name.find(';') == std::string::npos && name.find(',') == std::string::npos;
}

bool valid_env_name(const std::string &name)
{
    // A name must not start with a digit and may hold only letters, digits and "_": "_X1" passes,
    // while "1X" and "A-B" fail.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

} // namespace

// Only the directory part goes through realpath, and the last component is appended unchanged, so
// a final symbolic link keeps its own name. For example, "/a/b/../c/x.tcl" gives dir "/a/b/../c",
// which resolves to "/a/c", and the result is "/a/c/x.tcl".
std::string normalize_path(const std::string &path)
{
    std::string absolute = lumo_ide::absolute_path(path);
    size_t slash = absolute.rfind('/');
    // An empty result, or one without any slash, is returned without resolving.
    if (absolute.empty() || slash == std::string::npos) return absolute;
    std::string dir = slash == 0 ? "/" : absolute.substr(0, slash),
                last = absolute.substr(slash + 1);
    char resolved[PATH_MAX];
    // A last component of "." or ".." cannot be appended as a name, and a directory realpath
    // cannot resolve cannot be used either; both fall back to resolving the whole path, or else
    // keep the unresolved absolute form.
    if (last == "." || last == ".." || !realpath(dir.c_str(), resolved)) {
        return realpath(absolute.c_str(), resolved) ? std::string(resolved) : absolute;
    }
    std::string out = resolved;
    // When the directory resolves to "/", no second slash is added: "/x" stays "/x".
    return out + (out == "/" ? "" : "/") + last;
}

std::string resolve_shell(const std::string &name)
{
    return name == "lumowin" ? lumo_ide::windowing_shell_path() : lumo_ide::shell_path();
}

namespace
{

// The launch request's fields, each checked for its JSON type; the first
// wrong one leaves its message in error.
struct FieldReader {
    const json &a;
    std::string &error;

    // A missing key and an explicit null are treated alike: the readers then leave out unchanged,
    // so the defaults in LaunchConfig stay.
    bool absent(const char *key) const { return !a.contains(key) || a[key].is_null(); }

    bool text(const char *key, std::string &out)
    {
        if (absent(key)) return true;
        if (!a[key].is_string()) return fail(key, "must be a string");
        out = a[key].get<std::string>();
        return true;
    }
    bool flag(const char *key, bool &out)
    {
        if (absent(key)) return true;
        if (!a[key].is_boolean()) return fail(key, "must be true or false");
        out = a[key].get<bool>();
        return true;
    }
    // Items are appended; when a later item is not a string, the earlier ones stay in out.
    bool texts(const char *key, std::vector<std::string> &out)
    {
        if (absent(key)) return true;
        if (!a[key].is_array()) return fail(key, "must be an array of strings");
        for (const json &item : a[key]) {
            if (!item.is_string()) return fail(key, "must be an array of strings");
            out.push_back(item.get<std::string>());
        }
        return true;
    }
    bool fail(const char *key, const char *what)
    {
        // The message names the field in quotes, for example "\"cwd\" must be a string".
        error = std::string("\"") + key + "\" " + what;
        return false;
    }
};

// The working directory, the program and the other sources, made absolute
// against it; each must exist and be nameable in the project file.
bool resolve_files(const std::string &cwd, const std::string &program,
                   const std::vector<std::string> &sources, LaunchConfig &c, std::string &error)
{
    // With no cwd given, lumodap's current directory is used without the directory check.
    if (cwd.empty()) {
        c.cwd = lumo_ide::absolute_path(".");
    } else {
        c.cwd = lumo_ide::absolute_path(cwd);
        if (!is_directory(c.cwd)) {
            error = "cwd \"" + cwd + "\" is not a directory";
            return false;
        }
    }
    if (program.empty()) {
        error = "launch needs \"program\": the Tcl script to debug";
        return false;
    }
    // A relative program is taken against the launch's cwd, not lumodap's.
    c.program = against(c.cwd, program);
    if (!is_regular_file(c.program)) {
        error = "program \"" + program + "\" does not exist or is not a file";
        return false;
    }
    // The program is always sources[0]; Debuggee::start passes sources from index 1 on, so the
    // script is not listed twice.
    c.sources.push_back(c.program);
    for (const std::string &s : sources) {
        std::string path = against(c.cwd, s);
        if (!is_regular_file(path)) {
            error = "source \"" + s + "\" does not exist or is not a file";
            return false;
        }
        c.sources.push_back(path);
    }
    // The check runs on the resolved absolute paths, so a ";" or "," in the cwd part is rejected
    // too.
    for (const std::string &s : c.sources) {
        if (!project_name_ok(s)) {
            error = "a source path cannot hold \";\" or \",\": " + s;
            return false;
        }
    }
    return true;
}

// "env": NAME: value sets a variable, NAME: null removes it.
bool read_env(const json &a, LaunchConfig &c, std::string &error)
{
    if (!a.contains("env") || a["env"].is_null()) return true;
    if (!a["env"].is_object()) {
        error = "\"env\" must be an object of NAME: value";
        return false;
    }
    for (auto it = a["env"].begin(); it != a["env"].end(); ++it) {
        if (!valid_env_name(it.key())) {
            error = "\"env\" holds an invalid variable name \"" + it.key() + "\"";
            return false;
        }
        if (it.value().is_null()) {
            // A null value goes to unset_env; Debuggee::start later passes such a name alone,
            // without "=", into the shell's environment list.
            c.unset_env.push_back(it.key());
        } else if (it.value().is_string()) {
            c.env.emplace_back(it.key(), it.value().get<std::string>());
        } else {
            error = "\"env\" value of " + it.key() + " must be a string (or null to remove it)";
            return false;
        }
    }
    return true;
}

// "shell": lumocon (the default) or lumowin, installed where expected.
bool choose_shell(LaunchConfig &c, std::string &error)
{
    // A "shell" given as an empty string also falls back to lumocon.
    if (c.shell.empty()) c.shell = "lumocon";
    if (c.shell != "lumocon" && c.shell != "lumowin") {
        error = "\"shell\" must be \"lumocon\" or \"lumowin\", not \"" + c.shell + "\"";
        return false;
    }
    c.shell_program = resolve_shell(c.shell);
    // access checks the resolved program for execute permission; a path that is missing or not
    // executable fails here.
    if (access(c.shell_program.c_str(), X_OK) != 0) {
        error = "the shell " + c.shell + " is not installed (looked for " + c.shell_program + ")";
        return false;
    }
    return true;
}

} // namespace

// Every field's JSON type is checked before any file is looked at. The files, env and shell follow
// in that order, and the first failure stops the rest. On failure c may already hold some fields,
// such as args or shell.
bool parse_launch(const json &a, LaunchConfig &c, std::string &error)
{
    if (!a.is_object()) {
        error = "launch needs its arguments as an object";
        return false;
    }
    FieldReader read{a, error};
    std::string program, cwd;
    std::vector<std::string> sources;
    if (!read.text("program", program) || !read.text("cwd", cwd) || !read.text("shell", c.shell) ||
        !read.flag("stopOnEntry", c.stop_on_entry) || !read.flag("noDebug", c.no_debug) ||
        !read.texts("args", c.args) || !read.texts("sources", sources))
        return false;
    return resolve_files(cwd, program, sources, c, error) && read_env(a, c, error) &&
           choose_shell(c, error);
}

} // namespace lumo_dap
