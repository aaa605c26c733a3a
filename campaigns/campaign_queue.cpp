/*
 * Keeps campaigns and their jobs in Postgres and moves each job through its states. plan_campaign
 * writes the image, the campaign and one job per target. A worker takes its HOST with
 * take_worker_host, hands back the jobs left running under it, listens for notices, claims jobs of
 * the current wave under a lease it renews, and ends them with finish_jobs. That call records each
 * end once per claim and then judges each campaign it touched, which may go on, move to the next
 * wave, halt or finish. Operators halt and resume campaigns, and read_campaigns reports counts by
 * wave.
 */
#include "campaigns/campaign_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "campaigns/campaign_tables.h"
#include "campaigns/image_digest.h"
#include "campaigns/stored_image.h"
#include "records/board_schema.h"
#include "records/postgres_board_tables.h"

namespace {

// A statement is ended by the server itself after 10 s (a lock held
// elsewhere); past 15 s without an answer the server is taken for gone.
const PostgresSettings QUEUE_SETTINGS{"-c statement_timeout=10000", std::chrono::seconds(15)};

// Plans take turns, so that two planned at once cannot both take a target.
constexpr const char* PLAN_LOCK = "SELECT pg_advisory_xact_lock(7262013)";
// A worker's HOST is held by its session: key 7262014 and the name's hash.
constexpr const char* HOST_LOCK = "SELECT pg_try_advisory_lock(7262014, hashtext($1))::int";

// Inserted as SQL text, so the server works out the lease's end from its own clock in each
// statement that uses it.
const std::string LEASE = "now() + interval '" + std::to_string(JOB_LEASE_SECONDS) + " seconds'";
// A notice sent inside a transaction reaches listeners only when that transaction commits, so a
// rolled-back plan or end wakes no worker.
const std::string NOTIFY = std::string("SELECT pg_notify('") + JOBS_CHANNEL + "', '')";

// std::atoll reads text that is not a number as 0.
long long number(const std::string& text) { return std::atoll(text.c_str()); }

// A text[] literal: every element quoted, its quotes and backslashes escaped.
std::string array_literal(const std::vector<std::string>& elements) {
    // An empty list becomes '{}'. An empty element stays a quoted empty string, so a network
    // line's empty host reaches the server as '' and not as NULL. The element a"b is written as
    // "a\"b".
    std::string literal = "{";
    for (const std::string& element : elements) {
        if (literal.size() > 1) literal += ',';
        literal += '"';
        for (char c : element) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

bool rows_of(PostgresConnection& c, const std::string& sql, const SqlValues& values, SqlRows& rows,
             std::string& error) {
    // Any outcome but WRITTEN counts as a failure here, IN_DOUBT included.
    return run_statement(c, sql, values, &rows, error) == WriteOutcome::WRITTEN;
}

bool execute_with(PostgresConnection& c, const std::string& sql, const SqlValues& values, std::string& error) {
    return run_statement(c, sql, values, nullptr, error) == WriteOutcome::WRITTEN;
}

// The jobs of a campaign by wave (all waves, or the one given).
constexpr const char* WAVE_COUNTS =
    "SELECT campaign, wave, COUNT(*), SUM((state = 'waiting')::int), SUM((state = 'running')::int), "
    "SUM((state = 'completed')::int), SUM((state = 'failed')::int), SUM((state = 'already_current')::int), "
    "SUM((state = 'unreachable')::int) FROM campaign_jobs";

WaveCounts counts_of(const std::vector<std::string>& row) {
    // Reads columns 2 to 8 of WAVE_COUNTS by position, so the order of its SELECT and the order of
    // WaveCounts' fields have to stay matched.
    return WaveCounts{number(row[2]), number(row[3]), number(row[4]), number(row[5]),
                      number(row[6]), number(row[7]), number(row[8])};
}

bool wave_counts(PostgresConnection& c, const std::string& campaign, int wave, WaveCounts& counts,
                 std::string& error) {
    SqlRows rows;
    if (!rows_of(c, std::string(WAVE_COUNTS) + " WHERE campaign = $1 AND wave = $2 GROUP BY campaign, wave",
                 {campaign, std::to_string(wave)}, rows, error)) {
        return false;
    }
    // A wave with no jobs yields no row, and so its counts are zero.
    counts = rows.empty() ? WaveCounts{} : counts_of(rows[0]);
    return true;
}

// Within a transaction: the campaign's row locked (finishers judge one at a
// time, each seeing the jobs the others ended), its wave judged, and the
// verdict applied. A halted or done campaign is left as it is. The wave's
// size comes with the campaign and the rest from the partial indexes, so
// that a job's end costs the same in a wave of ten or of ten thousand.
bool judge_campaign(PostgresConnection& c, const std::string& campaign, std::string& error) {
    SqlRows rows;
    // FOR UPDATE makes concurrent finishers wait here. Postgres arrays start at 1, so wave 1's
    // start, wave_ends[0], is NULL and COALESCE turns it into 0. With ends {1, 13, 128}, wave 2
    // holds 13 - 1 = 12 targets.
    if (!rows_of(c,
                 "SELECT state, wave, waves, halt_above, forgiven, wave_ends[wave] - COALESCE(wave_ends[wave - 1], 0) "
                 "FROM campaigns WHERE name = $1 FOR UPDATE",
                 {campaign}, rows, error)) {
        return false;
    }
    // A missing campaign, or one that is not running, is no error: there is nothing to judge.
    if (rows.empty() || rows[0][0] != "running") return true;
    const CampaignStanding standing{static_cast<int>(number(rows[0][1])), static_cast<int>(number(rows[0][2])),
                                    std::atof(rows[0][3].c_str()), number(rows[0][4])};
    WaveCounts counts;
    counts.targets = number(rows[0][5]);
    const SqlValues wave = {campaign, std::to_string(standing.wave)};
    long long open = 0;
    // Unreachable jobs are counted together with the failed ones.
    if (!read_number(c,
                     "SELECT COUNT(*) FROM campaign_jobs WHERE campaign = $1 AND wave = $2 AND state IN "
                     "('failed', 'unreachable')",
                     wave, counts.failed, error) ||
        !read_number(c,
                     "SELECT EXISTS (SELECT 1 FROM campaign_jobs WHERE campaign = $1 AND wave = $2 AND state IN "
                     "('waiting', 'running'))::int",
                     wave, open, error)) {
        return false;
    }
    counts.waiting = open;  // none, or some: all the verdict asks
    std::string reason;
    switch (judge_wave(standing, counts, reason)) {
    case Verdict::GO_ON:
        return true;
    case Verdict::HALT:
        return execute_with(c, "UPDATE campaigns SET state = 'halted', halted_because = $2 WHERE name = $1",
                            {campaign, reason}, error);
    // Workers claim only jobs of the campaign's current wave, so the notice wakes them to claim
    // the next wave. The forgiven count starts again from 0 for that wave.
    case Verdict::NEXT_WAVE:
        return execute_with(c, "UPDATE campaigns SET wave = wave + 1, forgiven = 0 WHERE name = $1", {campaign},
                            error) &&
               execute_statement(c, NOTIFY, error);
    case Verdict::DONE:
        return execute_with(c, "UPDATE campaigns SET state = 'done', ended_at = now() WHERE name = $1", {campaign},
                            error);
    }
    // Reached only for a value outside the four cases, and then nothing changes.
    return true;
}

// BEGIN, the body, COMMIT; ROLLBACK when the body fails. A COMMIT sent and
// not answered is IN_DOUBT.
template <typename Body>
WriteOutcome in_transaction(PostgresConnection& c, std::string& error, Body body) {
    // A failed BEGIN writes nothing. A failed body is rolled back, and its message stays in
    // `error`.
    if (!execute_statement(c, "BEGIN", error)) return WriteOutcome::NOT_WRITTEN;
    if (!body()) {
        roll_back(c);
        return WriteOutcome::NOT_WRITTEN;
    }
    // The commit's own outcome is passed back as it is, so an IN_DOUBT commit reaches the caller
    // as IN_DOUBT.
    return run_statement(c, "COMMIT", {}, nullptr, error);
}

}  // namespace

PostgresConnection* open_campaign_database(const std::string& target, GiveUp give_up, std::string& error) {
    PostgresConnection* c = connect_postgres(target, QUEUE_SETTINGS, give_up, error);
    // If the tables cannot be prepared, the connection is closed here and nullptr is returned, the
    // same as when connecting fails.
    if (c != nullptr && !prepare_campaign_tables(*c, error)) {
        close_postgres_connection(c);
        return nullptr;
    }
    return c;
}

bool plan_campaign(PostgresConnection& c, const CampaignPlan& plan, const FlashImage& image, std::string& error) {
    const std::string sha256 = sha256_hex(image.blocks, error);
    // An empty digest is taken as a failed hash.
    if (sha256.empty()) return false;
    std::vector<std::string> positions, waves, targets, hosts, ports, ends;
    // These are parallel arrays, one entry per target: its position from 1, its wave, and its
    // text, host and port. They go to the server as text[] literals, and a single INSERT unnests
    // them into one row per job.
    for (size_t end : plan.wave_ends) ends.push_back(std::to_string(end));
    for (size_t i = 0; i < plan.targets.size(); ++i) {
        positions.push_back(std::to_string(i + 1));
        waves.push_back(std::to_string(wave_of(plan, i)));
        targets.push_back(plan.targets[i].text);
        hosts.push_back(plan.targets[i].host);
        ports.push_back(plan.targets[i].port);
    }
    std::string refusal;
    const WriteOutcome outcome = in_transaction(c, error, [&] {
        SqlRows rows;
        // PLAN_LOCK is held until commit or rollback, so a second plan waits here until this one
        // is written or dropped. That keeps the name check and the target check from racing
        // another plan.
        if (!execute_statement(c, PLAN_LOCK, error) ||
            !rows_of(c, "SELECT state FROM campaigns WHERE name = $1", {plan.name}, rows, error)) {
            return false;
        }
        if (!rows.empty()) {
            refusal = "the name " + plan.name + " is taken by a campaign already planned (" + rows[0][0] + ")";
            return false;
        }
        // The image row is shared by digest, so a second campaign with the same image adds no new
        // image row.
        const bool planned =
            execute_with(c,
                         std::string("INSERT INTO campaign_images (") + STORED_IMAGE_COLUMNS +
                             ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (sha256) DO NOTHING",
                         stored_image_values(image, sha256), error) &&
            execute_with(c,
                         "INSERT INTO campaigns (name, image_sha256, halt_above, waves, wave_ends) "
                         "VALUES ($1, $2, $3, $4, $5::int[])",
                         {plan.name, sha256, std::to_string(plan.halt_above), std::to_string(plan.wave_ends.size()),
                          array_literal(ends)},
                         error) &&
            execute_with(c,
                         "INSERT INTO campaign_jobs (campaign, position, wave, target, host, port) "
                         "SELECT $1, p, w, t, h, o FROM unnest($2::int[], $3::int[], $4::text[], $5::text[], "
                         "$6::text[]) AS u(p, w, t, h, o)",
                         {plan.name, array_literal(positions), array_literal(waves), array_literal(targets),
                          array_literal(hosts), array_literal(ports)},
                         error) &&
            rows_of(c,
                    "SELECT n.target, o.campaign, c.state FROM campaign_jobs n JOIN campaign_jobs o ON "
                    "o.target = n.target AND o.campaign <> n.campaign JOIN campaigns c ON c.name = o.campaign "
                    "WHERE n.campaign = $1 AND c.state <> 'done' ORDER BY n.position LIMIT 1",
                    {plan.name}, rows, error);
        // The target check runs after the jobs are inserted and joins them to other campaigns'
        // jobs. A halted campaign is not done, so it still holds its targets. A refusal rolls back
        // every insert above.
        if (planned && !rows.empty()) {
            refusal = rows[0][0] + " is a target of the campaign " + rows[0][1] + ", which is not done (" +
                      rows[0][2] + ")";
            return false;
        }
        // The notice goes out at commit and wakes listening workers to claim the new jobs.
        return planned && execute_statement(c, NOTIFY, error);
    });
    // A refusal replaces any other message. The plan counts as made only when the commit is known
    // to be written.
    if (!refusal.empty()) error = refusal;
    return outcome == WriteOutcome::WRITTEN;
}

bool take_worker_host(PostgresConnection& c, const std::string& host, bool& taken, std::string& error) {
    long long got = 0;
    // pg_try_advisory_lock does not wait: `taken` is false when another session holds the HOST.
    // The lock belongs to the session, so it lasts as long as this connection unless it is
    // released.
    if (!read_number(c, HOST_LOCK, {host}, got, error)) return false;
    taken = got == 1;
    return true;
}

bool release_host_jobs(PostgresConnection& c, const std::string& host, long long& released, std::string& error) {
    SqlRows rows;
    // Every job still running under this HOST goes back to waiting, whatever its lease. Their
    // number comes from RETURNING, and a notice is sent only when some were freed.
    if (!rows_of(c,
                 "UPDATE campaign_jobs SET state = 'waiting', worker = NULL, lease_until = NULL "
                 "WHERE state = 'running' AND worker = $1 RETURNING id",
                 {host}, rows, error)) {
        return false;
    }
    released = static_cast<long long>(rows.size());
    return released == 0 || execute_statement(c, NOTIFY, error);
}

bool listen_for_jobs(PostgresConnection& c, std::string& error) {
    return execute_statement(c, std::string("LISTEN ") + JOBS_CHANNEL, error);
}

bool claim_jobs(PostgresConnection& c, const std::string& host, const std::vector<std::string>& ports, size_t most,
                std::vector<ClaimedJob>& jobs, std::string& error) {
    SqlRows rows;
    jobs.clear();
    // A worker with ports claims its HOST's jobs on those ports. A worker with none passes '' as
    // host and NULL as the ports, so it claims the jobs with an empty host, which are the network
    // lines. Only jobs in the current wave of a running campaign qualify, either waiting or
    // running with a lease that has passed. SKIP LOCKED lets concurrent claimers pass over rows
    // that another is taking, rather than wait for them or take them twice. The claims count rises
    // with each claim and is how end_job identifies the claim.
    if (!rows_of(c,
                 "UPDATE campaign_jobs j SET state = 'running', worker = $1, lease_until = " + LEASE +
                     ", claims = claims + 1 WHERE j.id IN (SELECT o.id FROM campaign_jobs o JOIN campaigns c ON "
                     "c.name = o.campaign WHERE o.host = $2 AND ($3::text[] IS NULL OR o.port = ANY ($3::text[])) "
                     "AND o.wave = c.wave AND c.state = 'running' AND (o.state = 'waiting' OR (o.state = 'running' "
                     "AND o.lease_until < now())) ORDER BY o.id LIMIT $4 FOR UPDATE OF o SKIP LOCKED) RETURNING "
                     "j.id, j.campaign, j.target, j.port, j.wave, (SELECT image_sha256 FROM campaigns WHERE name = "
                     "j.campaign), j.claims",
                 {host, ports.empty() ? "" : host,
                  ports.empty() ? std::nullopt : std::optional<std::string>(array_literal(ports)), std::to_string(most)},
                 rows, error)) {
        return false;
    }
    for (const std::vector<std::string>& row : rows) {
        // The columns are mapped by position from the RETURNING list.
        jobs.push_back(ClaimedJob{number(row[0]), row[1], row[2], row[3], static_cast<int>(number(row[4])), row[5],
                                  static_cast<int>(number(row[6]))});
    }
    return true;
}

bool fetch_image(PostgresConnection& c, const std::string& sha256, FlashImage& image, bool& bad_image,
                 std::string& error) {
    SqlRows rows;
    // bad_image tells an image that is missing or unreadable apart from a failed query, which
    // returns false with bad_image left false.
    bad_image = false;
    if (!rows_of(c, std::string("SELECT ") + STORED_IMAGE_COLUMNS + " FROM campaign_images WHERE sha256 = $1",
                 {sha256}, rows, error)) {
        return false;
    }
    if (rows.empty()) {
        bad_image = true;
        error = "no image is kept under the SHA-256 " + sha256;
        return false;
    }
    bad_image = !image_from_row(rows[0], image, error);
    return !bad_image;
}

bool renew_leases(PostgresConnection& c, const std::string& host, std::string& error) {
    // Once a lease has passed, claim_jobs may hand the job to another worker, so these renewals
    // are what keep this worker's running jobs its own.
    return execute_with(c,
                        "UPDATE campaign_jobs SET lease_until = " + LEASE +
                            " WHERE worker = $1 AND state = 'running'",
                        {host}, error);
}

namespace {

// Within the transaction of finish_jobs: the job's end and its board's row.
bool end_job(PostgresConnection& c, const std::string& host, const JobEnd& end, std::string& error) {
    const std::string id = std::to_string(end.id);
    SqlRows rows;
    // The job's row is locked, so a concurrent end or claim of the same job waits. An id that is
    // not in the table is passed over.
    if (!rows_of(c, "SELECT state, COALESCE(worker, ''), claims FROM campaign_jobs WHERE id = $1 FOR UPDATE", {id},
                 rows, error)) {
        return false;
    }
    if (rows.empty()) return true;
    SqlRows first;
    // The end is recorded before anything else is written, so resending the same ends after an
    // IN_DOUBT commit adds nothing.
    if (!rows_of(c, "INSERT INTO campaign_job_ends (job, claim) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING job",
                 {id, std::to_string(end.claim)}, first, error)) {
        return false;
    }
    // Written before by this very claim, its answer lost: nothing more to write.
    if (first.empty()) return true;
    std::string board_run;
    // The board's row is inserted and its id is tied to this claim's end, whatever happens to the
    // job's state below.
    if (end.row) {
        SqlRows inserted;
        if (!rows_of(c, postgres_board_insert() + " RETURNING id", row_values(*end.row), inserted, error) ||
            !execute_with(c, "UPDATE campaign_job_ends SET board_run = $3 WHERE job = $1 AND claim = $2",
                          {id, std::to_string(end.claim), inserted.at(0).at(0)}, error)) {
            return false;
        }
        board_run = inserted[0][0];
    }
    const std::string& state = rows[0][0];
    // ours means the job is still running under this worker and this very claim. If a running job
    // is at claim 3 and the end comes from claim 2, it is not ours, and the check below returns
    // without touching the job.
    const bool ours = state == "running" && rows[0][1] == host && number(rows[0][2]) == end.claim;
    // With no state, the job is handed back to waiting for another claim, but only when it is
    // ours. A stale claim's hand-back changes nothing.
    if (!end.state) {
        return !ours || (execute_with(c,
                                      "UPDATE campaign_jobs SET state = 'waiting', worker = NULL, lease_until = NULL, "
                                      "message = $2 WHERE id = $1",
                                      {id, end.message}, error) &&
                         execute_statement(c, NOTIFY, error));
    }
    // Ended by another claim, or running under one (this worker was cut off
    // past its lease): that claim's end is the job's, this end only adds its
    // board's row. A job that went back to waiting meanwhile is ended here.
    if ((state != "waiting" && state != "running") || (state == "running" && number(rows[0][2]) != end.claim)) {
        return true;
    }
    // Here the job is waiting, or running under this claim. It takes the end's state, message and
    // board row, and board_run stays NULL when there is no row.
    return execute_with(c,
                        "UPDATE campaign_jobs SET state = $2, message = $3, board_run = $4::bigint, "
                        "lease_until = NULL, finished_at = now() WHERE id = $1",
                        {id, std::string(campaign_job_word(*end.state)), end.message,
                         board_run.empty() ? std::nullopt : std::optional<std::string>(board_run)},
                        error);
}

}  // namespace

WriteOutcome finish_jobs(PostgresConnection& c, const std::string& host, const std::vector<JobEnd>& ends,
                         std::string& error) {
    return in_transaction(c, error, [&] {
        // All the ends and judgements share one transaction, so any failure rolls them all back as
        // NOT_WRITTEN. Each campaign is judged once, in the order first met, after every end is
        // written so that the judgement counts them.
        std::vector<std::string> campaigns;
        for (const JobEnd& end : ends) {
            if (!end_job(c, host, end, error)) return false;
            if (std::find(campaigns.begin(), campaigns.end(), end.campaign) == campaigns.end()) {
                campaigns.push_back(end.campaign);
            }
        }
        // Judged last: the campaign's row is locked until the commit.
        for (const std::string& campaign : campaigns) {
            if (!judge_campaign(c, campaign, error)) return false;
        }
        return true;
    });
}

bool read_campaigns(PostgresConnection& c, const std::string& name, std::vector<CampaignReport>& reports,
                    std::string& error) {
    SqlRows campaigns;
    SqlRows waves;
    // An empty name reads every campaign, ordered by planning time and then by name. The inner
    // join leaves out a campaign that has no image row.
    if (!rows_of(c,
                 "SELECT c.name, c.state, c.halted_because, c.wave, c.waves, c.halt_above, i.name, i.sha256, i.crc, "
                 "to_char(c.planned_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM campaigns c "
                 "JOIN campaign_images i ON i.sha256 = c.image_sha256 WHERE $1 = '' OR c.name = $1 "
                 "ORDER BY c.planned_at, c.name",
                 {name}, campaigns, error) ||
        !rows_of(c, std::string(WAVE_COUNTS) + " WHERE $1 = '' OR campaign = $1 GROUP BY campaign, wave ORDER BY "
                                               "campaign, wave",
                 {name}, waves, error)) {
        return false;
    }
    // Reports are appended, and whatever `reports` already held stays.
    for (const std::vector<std::string>& row : campaigns) {
        CampaignReport report;
        report.name = row[0];
        report.state = row[1];
        report.halted_because = row[2];
        report.wave = static_cast<int>(number(row[3]));
        report.waves = static_cast<int>(number(row[4]));
        report.halt_above = std::atof(row[5].c_str());
        report.image_name = row[6];
        report.image_sha256 = row[7];
        report.image_crc = static_cast<uint16_t>(number(row[8]));
        report.planned_at = row[9];
        // Each wave starts with zero counts, so a wave with no jobs still appears. Rows for
        // another campaign, or for a wave outside 1 to waves, are passed over.
        report.wave_counts.assign(static_cast<size_t>(report.waves), WaveCounts{});
        for (const std::vector<std::string>& wave : waves) {
            const long long index = number(wave[1]) - 1;
            if (wave[0] == report.name && index >= 0 && index < report.waves) {
                report.wave_counts[static_cast<size_t>(index)] = counts_of(wave);
            }
        }
        reports.push_back(std::move(report));
    }
    return true;
}

namespace {

// The campaign's state, locked for the change; OperatorChange::DONE when it
// is `wanted`.
bool lock_for_change(PostgresConnection& c, const std::string& name, const char* wanted, const char* already,
                     OperatorChange& change, std::string& error) {
    SqlRows rows;
    if (!rows_of(c, "SELECT state FROM campaigns WHERE name = $1 FOR UPDATE", {name}, rows, error)) return false;
    // States not named here map to FINISHED. For a halt, running gives DONE and halted gives
    // ALREADY; for a resume it is the other way round.
    change = rows.empty()                ? OperatorChange::NO_SUCH_CAMPAIGN
             : rows[0][0] == "done"      ? OperatorChange::FINISHED
             : rows[0][0] == already     ? OperatorChange::ALREADY
             : rows[0][0] == wanted      ? OperatorChange::DONE
                                         : OperatorChange::FINISHED;
    return true;
}

}  // namespace

bool halt_campaign(PostgresConnection& c, const std::string& name, OperatorChange& change, std::string& error) {
    // Returns true when the transaction commits, even for NO_SUCH_CAMPAIGN or ALREADY. `change`
    // tells what happened, and only DONE writes anything.
    return in_transaction(c, error, [&] {
               return lock_for_change(c, name, "running", "halted", change, error) &&
                      (change != OperatorChange::DONE ||
                       execute_with(c,
                                    "UPDATE campaigns SET state = 'halted', halted_because = 'halted by an operator' "
                                    "WHERE name = $1",
                                    {name}, error));
           }) == WriteOutcome::WRITTEN;
}

bool resume_campaign(PostgresConnection& c, const std::string& name, OperatorChange& change, std::string& error) {
    return in_transaction(c, error, [&] {
               if (!lock_for_change(c, name, "halted", "running", change, error)) return false;
               // When the change is not DONE there is nothing to write, and the empty transaction
               // still commits.
               if (change != OperatorChange::DONE) return true;
               SqlRows rows;
               WaveCounts counts;
               // The current wave's failures so far, as failures() counts them, are stored as
               // forgiven, and the wave is then judged at once. If all its jobs have already
               // ended, no finish_jobs would come to judge it. The notice wakes workers to claim
               // again.
               return rows_of(c, "SELECT wave FROM campaigns WHERE name = $1", {name}, rows, error) &&
                      wave_counts(c, name, static_cast<int>(number(rows.at(0).at(0))), counts, error) &&
                      execute_with(c,
                                   "UPDATE campaigns SET state = 'running', halted_because = '', forgiven = $2 "
                                   "WHERE name = $1",
                                   {name, std::to_string(failures(counts))}, error) &&
                      judge_campaign(c, name, error) && execute_statement(c, NOTIFY, error);
           }) == WriteOutcome::WRITTEN;
}
