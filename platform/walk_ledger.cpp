#include "platform/walk_ledger.h"

namespace torsk {

void DirectoryLedger::noteDescribed(std::string_view name, const EntryId& id) {
    has_ = true;
    name_ = name;
    id_ = id;
}

void DirectoryLedger::noteRenamed(std::string_view from, std::string_view to) {
    if (mayActOn(from)) name_ = to;
}

void DirectoryLedger::clear() {
    has_ = false;
    name_.clear();
    id_ = {};
}

}  // namespace torsk
