#pragma once

#include <string>

#include "records/postgres_connection.h"

// The records' tables in a PostgreSQL database, for those that write a
// board's row inside a transaction of their own (a campaign's job).

// Makes the tables on first use and refuses tables of a newer shape. Tables
// already there are only read, so a user that may only insert rows into
// tables made beforehand is enough.
bool prepare_board_tables(PostgresConnection& connection, std::string& error);

// INSERT INTO board_runs with one numbered placeholder a column, in
// row_values' order.
std::string postgres_board_insert();
