/*
 * Keeps up to four line kinds by pointer; each lookup returns the first added kind that answers
 * yes, or nullptr.
 */
#include "protocol/line_kinds.h"

namespace {

constexpr int MOST_LINE_KINDS = 4;
const LineKind* added_kinds[MOST_LINE_KINDS];
int added_kind_count = 0;

}  // namespace

void add_line_kind(const LineKind& kind) {
    // Past four, a kind is dropped without notice. Each kind added must outlive every lookup.
    if (added_kind_count < MOST_LINE_KINDS) added_kinds[added_kind_count++] = &kind;
}

const LineKind* line_kind_claiming(const char* path) {
    for (int i = 0; i < added_kind_count; ++i) {
        if (added_kinds[i]->claims(path)) return added_kinds[i];
    }
    return nullptr;
}

const LineKind* line_kind_of(HANDLE port) {
    for (int i = 0; i < added_kind_count; ++i) {
        if (added_kinds[i]->owns(port)) return added_kinds[i];
    }
    return nullptr;
}
