#include "environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <pthread.h>
extern char** environ;
#endif

#include "debug_form.hpp"
#include "failure.hpp"

namespace morvelta {
namespace {

#ifndef _WIN32
// The variable a forked child gets back as it was: its "NAME=" and the entry it had
// before, or none. The C library never frees an entry that setenv replaced, so the
// child can put the old one back with pointer writes alone, which is all a child of a
// threaded process may do before it runs another program.
struct ChildEntry {
    std::string prefix;
    char* before = nullptr;
};

// Never destroyed: a library thread may fork while the process exits.
ChildEntry& child_entry() {
    static ChildEntry* const kept = new ChildEntry;
    return *kept;
}

char** entry_named(const std::string& prefix) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.data(), prefix.size()) == 0)
            return entry;
    }
    return nullptr;
}

void restore_in_child() {
    const ChildEntry& kept = child_entry();
    char** entry = entry_named(kept.prefix);
    if (entry == nullptr)
        return;
    if (kept.before != nullptr) {
        *entry = kept.before;
        return;
    }
    for (; *entry != nullptr; ++entry)
        entry[0] = entry[1];
}
#endif

}  // namespace

void set_environment_variable(std::string_view name, std::string_view value) {
    std::string name_text(name);
    std::string value_text(value);
    // A name or value holding a zero byte cannot reach the platform intact.
    bool refused =
        name_text.find('\0') != std::string::npos || value_text.find('\0') != std::string::npos;
    if (refused)
        errno = EINVAL;
#ifdef _WIN32
    if (!refused)
        refused = _putenv_s(name_text.c_str(), value_text.c_str()) != 0;
#else
    if (!refused)
        refused = ::setenv(name_text.c_str(), value_text.c_str(), 1) != 0;
#endif
    if (!refused)
        return;
    int code = errno;
    panic("failed to set environment variable `" + debug_quoted(name) + "` to `" +
              debug_quoted(value) + "`: " + os_error_text(code),
          runtime_pos);
}

void set_own_environment_variable(std::string_view name, std::string_view value) {
#ifndef _WIN32
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, restore_in_child);
        return true;
    }();
    (void)registered;
    ChildEntry& kept = child_entry();
    kept.prefix = std::string(name) + "=";
    char** before = entry_named(kept.prefix);
    kept.before = before != nullptr ? *before : nullptr;
#endif
    set_environment_variable(name, value);
}

}  // namespace morvelta
