/*
 * Picks the store for a target by its URL prefix. Anything else is an SQLite file path.
 */
#include "records/store_operations.h"

const StoreOperations& store_operations_for(const std::string& target) {
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (target.rfind(scheme, 0) == 0) {
            return POSTGRES_STORE;
        }
    }
    return SQLITE_STORE;
}
