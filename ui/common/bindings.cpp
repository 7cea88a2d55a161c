/*
 * Holds a copy of the binding table and searches it in order, so the first matching row wins.
 */
#include "bindings.h"

#include <string_view>
#include <vector>

namespace ui {
namespace {

std::vector<host::Binding>& bindings() {
    static std::vector<host::Binding> table;
    return table;
}

}  // namespace

// Replaces the whole table, so pointers from binding() are good only until the next call.
void set_bindings(std::span<const host::Binding> table) { bindings().assign(table.begin(), table.end()); }

const host::Binding* binding(host::Window window, const char* control, host::Event event) {
    for (const host::Binding& b : bindings()) {
        // Compares the names' text, not their addresses.
        if (b.window == window && b.event == event && std::string_view(b.control) == control) return &b;
    }
    return nullptr;
}

void run_handler(host::Window window, const char* control, host::Event event) {
    if (const host::Binding* b = binding(window, control, event); b && b->on) b->on();
}

}  // namespace ui
