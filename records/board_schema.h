#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/board_row.h"
#include "records/board_totals.h"

// The tables, shared by both kinds of database; only a few column types
// differ. The version table says which shape the tables have, so that a
// later dfut-cli can change them and an older one can refuse a newer shape.
constexpr int BOARD_SCHEMA_VERSION = 1;

// The tables' version: 0 in tables made by hand without their version row.
constexpr const char* SCHEMA_VERSION_QUERY = "SELECT COALESCE(MAX(version), 0) FROM dfut_schema_version";

// Whether tables of `version` take this dfut-cli's rows; why not in `error`.
bool schema_version_fits(int version, std::string& error);

// The version row of tables made now.
std::string schema_version_insert();

struct SchemaTypes {
    const char* row_id;     // "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"
    const char* moment;     // the start time: "TEXT" (ISO 8601, UTC), "TIMESTAMPTZ"
    const char* real;       // "REAL", "DOUBLE PRECISION"
    char placeholder;       // '?' (?1, ?2 ...) or '$' ($1, $2 ...)
};

// CREATE TABLE IF NOT EXISTS for the version table and board_runs.
std::vector<std::string> schema_statements(const SchemaTypes& types);

// INSERT INTO board_runs with one numbered placeholder a column.
std::string insert_statement(const SchemaTypes& types);

// The row's values in the insert's order, as text; none for NULL (a device
// CRC not reported, an adapter not known).
std::vector<std::optional<std::string>> row_values(const BoardRow& row);

// The totals by image and slot over the period; its bounds, those present,
// are the numbered placeholders in order (since, then until).
std::string totals_statement(const SchemaTypes& types, const RecordPeriod& period);
std::vector<std::string> period_values(const RecordPeriod& period);
