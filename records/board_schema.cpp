/*
 * Builds the SQL text for the board records from the single COLUMNS table: the creation
 * statements, the insert with numbered placeholders, the row's values, and the totals query with
 * its bound values. schema_statements, insert_statement and row_values all follow COLUMNS' order,
 * so a column added or moved there must be matched in row_values' list. The few types that differ
 * between databases come from SchemaTypes, and the schema version functions let tables of a newer
 * shape be refused.
 */
#include "records/board_schema.h"

#include <cstdio>

namespace {

// A type starting with MOMENT or REAL has that word replaced by the database's own type, and the
// rest stays.
struct Column {
    const char* name;
    const char* type;  // "MOMENT" and "REAL" stand for the kind's own
};

// The order here is the insert's order and row_values' order: 22 columns, so placeholders run from
// 1 to 22. The three nullable columns are the three that row_values can send as NULL.
constexpr Column COLUMNS[] = {
    {"station", "TEXT NOT NULL"},
    {"slot", "TEXT NOT NULL"},
    {"device_path", "TEXT NOT NULL"},
    {"adapter_serial", "TEXT"},
    {"adapter_by_id", "TEXT"},
    {"image_name", "TEXT NOT NULL"},
    {"image_format", "TEXT NOT NULL"},
    {"data_bytes", "BIGINT NOT NULL"},
    {"image_crc", "INTEGER NOT NULL"},
    {"device_crc", "INTEGER"},
    {"result", "TEXT NOT NULL"},
    {"exit_status", "INTEGER NOT NULL"},
    {"blocks", "INTEGER NOT NULL"},
    {"blocks_total", "INTEGER NOT NULL"},
    {"resent_no_reply", "INTEGER NOT NULL"},
    {"resent_refused", "INTEGER NOT NULL"},
    {"resent_unreadable", "INTEGER NOT NULL"},
    {"tries", "INTEGER NOT NULL"},
    {"started_at", "MOMENT NOT NULL"},
    {"seconds", "REAL NOT NULL"},
    {"message", "TEXT NOT NULL"},
    {"tool_version", "TEXT NOT NULL"},
};

// rfind(word, 0) == 0 is a prefix test. For example, "MOMENT NOT NULL" with moment "TIMESTAMPTZ"
// becomes "TIMESTAMPTZ NOT NULL", and "TEXT" is returned as it is.
std::string column_type(const Column& column, const SchemaTypes& types) {
    std::string type = column.type;
    for (auto [word, own] : {std::pair<std::string, const char*>{"MOMENT", types.moment}, {"REAL", types.real}}) {
        if (type.rfind(word, 0) == 0) {
            return own + type.substr(word.size());
        }
    }
    return type;
}

// The database's marker followed by the number: '$' and 3 give "$3".
std::string placeholder(const SchemaTypes& types, int number) {
    return types.placeholder + std::to_string(number);
}

// An empty text becomes SQL NULL, not an empty string.
std::optional<std::string> unless_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::vector<std::string> schema_statements(const SchemaTypes& types) {
    // The id column comes first with the database's own key type; the 22 data columns follow.
    std::string table = std::string("CREATE TABLE IF NOT EXISTS board_runs (id ") + types.row_id;
    for (const Column& column : COLUMNS) {
        table += std::string(", ") + column.name + " " + column_type(column, types);
    }
    table += ")";
    // The version table, then board_runs, then an index on started_at for the period queries; IF
    // NOT EXISTS lets these run on every open.
    return {"CREATE TABLE IF NOT EXISTS dfut_schema_version (version INTEGER NOT NULL)", table,
            "CREATE INDEX IF NOT EXISTS board_runs_started_at ON board_runs (started_at)"};
}

std::string insert_statement(const SchemaTypes& types) {
    std::string names;
    std::string values;
    int number = 0;
    for (const Column& column : COLUMNS) {
        // The comma goes before each name but the first, because number is still 0 only on the
        // first column.
        const char* comma = number == 0 ? "" : ", ";
        names += comma + std::string(column.name);
        values += comma + placeholder(types, ++number);
    }
    return "INSERT INTO board_runs (" + names + ") VALUES (" + values + ")";
}

std::vector<std::optional<std::string>> row_values(const BoardRow& row) {
    char seconds[32];
    // Three decimals, so 12.34567 is stored as "12.346".
    std::snprintf(seconds, sizeof seconds, "%.3f", row.seconds);
    // Numbers go as decimal text, and a missing device CRC as NULL, in COLUMNS' order.
    return {row.station,
            row.slot,
            row.device_path,
            unless_empty(row.adapter_serial),
            unless_empty(row.adapter_by_id),
            row.image_name,
            row.image_format,
            std::to_string(row.data_bytes),
            std::to_string(row.image_crc),
            row.device_crc ? std::optional<std::string>(std::to_string(*row.device_crc)) : std::nullopt,
            row.result,
            std::to_string(row.exit_status),
            std::to_string(row.blocks),
            std::to_string(row.blocks_total),
            std::to_string(row.resent_no_reply),
            std::to_string(row.resent_refused),
            std::to_string(row.resent_unreadable),
            std::to_string(row.tries),
            row.started_at,
            seconds,
            row.message,
            row.tool_version};
}

std::string totals_statement(const SchemaTypes& types, const RecordPeriod& period) {
    std::vector<std::string> conditions;
    if (!period.since.empty()) {
        // The since bound, when present, is always placeholder 1.
        conditions.push_back("started_at >= " + placeholder(types, 1));
    }
    if (!period.until.empty()) {
        // Numbered after the conditions already added: with only until it is "$1", and with both
        // it is "$2", matching period_values' order.
        conditions.push_back("started_at < " + placeholder(types, static_cast<int>(conditions.size()) + 1));
    }
    std::string where;
    for (const std::string& condition : conditions) {
        where += (where.empty() ? " WHERE " : " AND ") + condition;
    }
    // A run that never reached a board (a port not there, in use) is no
    // board: counted apart, and neither in the yield nor in the mean.
    return "SELECT image_name, slot, SUM(CASE WHEN result <> 'not_started' THEN 1 ELSE 0 END), "
           "SUM(CASE WHEN result = 'completed' THEN 1 ELSE 0 END), "
           "COALESCE(AVG(CASE WHEN result <> 'not_started' THEN seconds END), 0), "
           "SUM(CASE WHEN result = 'not_started' THEN 1 ELSE 0 END) FROM board_runs" +
           where + " GROUP BY image_name, slot ORDER BY image_name, slot";
}

std::vector<std::string> period_values(const RecordPeriod& period) {
    std::vector<std::string> values;
    // The same emptiness test and order as totals_statement, so each value meets its own
    // placeholder.
    for (const std::string& bound : {period.since, period.until}) {
        if (!bound.empty()) values.push_back(bound);
    }
    return values;
}

bool schema_version_fits(int version, std::string& error) {
    // Older versions and the 0 of hand-made tables are taken; only a newer version is refused.
    if (version <= BOARD_SCHEMA_VERSION) return true;
    error = "its tables are of a later dfut-cli (schema version " + std::to_string(version) + ")";
    return false;
}

std::string schema_version_insert() {
    return "INSERT INTO dfut_schema_version (version) VALUES (" + std::to_string(BOARD_SCHEMA_VERSION) + ")";
}
