#include "campaigns/campaign_tables.h"

#include "records/postgres_board_tables.h"

namespace {

// Any number, other than the records' own: programs that make the tables at
// the same moment take turns.
constexpr const char* TABLES_LOCK = "SELECT pg_advisory_xact_lock(7262012)";

constexpr const char* VERSION_QUERY = "SELECT COALESCE(MAX(version), 0) FROM dfut_campaign_schema_version";

constexpr const char* STATEMENTS[] = {
    "CREATE TABLE IF NOT EXISTS dfut_campaign_schema_version (version INTEGER NOT NULL)",
    // An image once, however many campaigns send it.
    "CREATE TABLE IF NOT EXISTS campaign_images (sha256 TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "format TEXT NOT NULL, flash_base BIGINT NOT NULL, data_start BIGINT NOT NULL, data_end BIGINT NOT NULL, "
    "data_bytes BIGINT NOT NULL, gaps_filled BIGINT NOT NULL, crc INTEGER NOT NULL, blocks BYTEA NOT NULL)",
    // state: running, halted or done; halted_because says why; forgiven:
    // the failures of the wave under way that an operator resumed past;
    // wave_ends: the targets reached by the end of each wave.
    "CREATE TABLE IF NOT EXISTS campaigns (name TEXT PRIMARY KEY, "
    "image_sha256 TEXT NOT NULL REFERENCES campaign_images (sha256), halt_above DOUBLE PRECISION NOT NULL, "
    "waves INTEGER NOT NULL, wave_ends INTEGER[] NOT NULL, wave INTEGER NOT NULL DEFAULT 1, state TEXT NOT NULL DEFAULT 'running', "
    "halted_because TEXT NOT NULL DEFAULT '', forgiven INTEGER NOT NULL DEFAULT 0, "
    "planned_at TIMESTAMPTZ NOT NULL DEFAULT now(), ended_at TIMESTAMPTZ)",
    // host: the worker that serves the line, empty for a URL (port then).
    // worker and lease_until: who runs it, until when unless renewed;
    // claims: how often it was claimed.
    "CREATE TABLE IF NOT EXISTS campaign_jobs (id BIGSERIAL PRIMARY KEY, "
    "campaign TEXT NOT NULL REFERENCES campaigns (name), position INTEGER NOT NULL, wave INTEGER NOT NULL, "
    "target TEXT NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'waiting', "
    "worker TEXT, lease_until TIMESTAMPTZ, claims INTEGER NOT NULL DEFAULT 0, message TEXT NOT NULL DEFAULT '', "
    "board_run BIGINT, finished_at TIMESTAMPTZ, UNIQUE (campaign, target))",
    // Each claim's end written once, with its board's row: an end written
    // again (its commit unanswered) is known by it.
    "CREATE TABLE IF NOT EXISTS campaign_job_ends (job BIGINT NOT NULL REFERENCES campaign_jobs (id), "
    "claim INTEGER NOT NULL, board_run BIGINT, PRIMARY KEY (job, claim))",
    "CREATE INDEX IF NOT EXISTS campaign_jobs_open ON campaign_jobs (host, port, id) "
    "WHERE state IN ('waiting', 'running')",
    "CREATE INDEX IF NOT EXISTS campaign_jobs_target ON campaign_jobs (target)",
    // What a job's end judges, without counting the whole wave: whether any
    // of it is still open, and its failures.
    "CREATE INDEX IF NOT EXISTS campaign_jobs_wave_open ON campaign_jobs (campaign, wave, id) "
    "WHERE state IN ('waiting', 'running')",
    "CREATE INDEX IF NOT EXISTS campaign_jobs_wave_failed ON campaign_jobs (campaign, wave) "
    "WHERE state IN ('failed', 'unreachable')",
};

}  // namespace

bool prepare_campaign_tables(PostgresConnection& c, std::string& error) {
    if (!prepare_board_tables(c, error)) return false;
    long long version = 0;
    long long present = 0;
    if (!read_number(c, "SELECT (to_regclass('dfut_campaign_schema_version') IS NOT NULL)::int", {}, present, error)) {
        return false;
    }
    if (present == 1 && !read_number(c, VERSION_QUERY, {}, version, error)) return false;
    if (version > CAMPAIGN_SCHEMA_VERSION) {
        error = "its campaign tables are of a later dfut-cli (schema version " + std::to_string(version) + ")";
        return false;
    }
    if (version == CAMPAIGN_SCHEMA_VERSION) return true;
    if (!execute_statement(c, "BEGIN", error)) return false;
    bool ready = execute_statement(c, TABLES_LOCK, error);
    for (const char* statement : STATEMENTS) ready = ready && execute_statement(c, statement, error);
    ready = ready && read_number(c, VERSION_QUERY, {}, version, error);
    if (ready && version == 0) {
        ready = execute_statement(c,
                                  "INSERT INTO dfut_campaign_schema_version (version) VALUES (" +
                                      std::to_string(CAMPAIGN_SCHEMA_VERSION) + ")",
                                  error);
    }
    if (!ready) {
        roll_back(c);
        return false;
    }
    return execute_statement(c, "COMMIT", error);
}
