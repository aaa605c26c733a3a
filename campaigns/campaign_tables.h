#pragma once

#include <string>

#include "records/postgres_connection.h"

// The campaigns' tables, beside the records' board_runs (whose rows the
// campaigns' jobs point to). Their own version table says which shape they
// have, so that a later dfut-cli can change them and an older one refuse a
// newer shape, without touching the records' version.
constexpr int CAMPAIGN_SCHEMA_VERSION = 1;

// Makes the records' and the campaigns' tables on first use; refuses tables
// of a newer shape, with the reason.
bool prepare_campaign_tables(PostgresConnection& connection, std::string& error);
