#pragma once

// The campaigns' queue in PostgreSQL: plans written in one transaction, jobs
// claimed so that no two workers ever take the same one (SELECT ... FOR
// UPDATE SKIP LOCKED, a lease the worker renews), each job's end written
// with its board's row and the wave judged in one transaction, and the
// workers woken by NOTIFY when jobs become free. Each call fails with a
// one-line reason in `error` when the database failed it.

#include <optional>
#include <string>
#include <vector>

#include "campaigns/campaign_plan.h"
#include "campaigns/wave_verdict.h"
#include "image_files/flash_image.h"
#include "records/board_row.h"
#include "records/postgres_connection.h"

// The channel on which workers hear of jobs made free (LISTEN).
constexpr const char* JOBS_CHANNEL = "dfut_campaign_jobs";

// A running job's lease, renewed by its worker every few seconds: a worker
// that died (SIGKILL, power, network) gives its jobs back when it passes.
constexpr int JOB_LEASE_SECONDS = 20;

// Connects and makes the tables on first use. Statements end by the
// server's limit (a lock held elsewhere) or, unanswered, after 15 s.
PostgresConnection* open_campaign_database(const std::string& target, GiveUp give_up, std::string& error);

// The campaign, its image (once, by its SHA-256) and a job a target, in one
// transaction. Refused, with the reason, for a name in use or a target in
// another campaign not yet done.
bool plan_campaign(PostgresConnection& connection, const CampaignPlan& plan, const FlashImage& image,
                   std::string& error);

// The worker's claim to its HOST, for as long as its connection lives (a
// session's advisory lock): false in `taken` when another worker holds it.
bool take_worker_host(PostgresConnection& connection, const std::string& host, bool& taken, std::string& error);

// The jobs that a worker of this HOST was running when it died go back.
// Called once the claim to HOST is taken, before any job is. Their number.
bool release_host_jobs(PostgresConnection& connection, const std::string& host, long long& released,
                       std::string& error);

bool listen_for_jobs(PostgresConnection& connection, std::string& error);

struct ClaimedJob {
    long long id = 0;
    std::string campaign;
    std::string target;
    std::string port;  // the worker's own PORT, or the URL
    int wave = 1;
    std::string image_sha256;
    int claim = 1;  // which claim of the job this is, from 1
};

// Up to `most` jobs for the lines `ports` of worker `host` (no ports: URL
// targets, any of them), of a running campaign's wave under way: waiting,
// or running under a lease that has passed; in one statement, each job
// claimed by one worker only. At most one a port: a target is a job of one
// campaign not yet done only.
bool claim_jobs(PostgresConnection& connection, const std::string& host, const std::vector<std::string>& ports,
                size_t most, std::vector<ClaimedJob>& jobs, std::string& error);

// The image kept under `sha256`; `bad_image` tells a stored image that does
// not match its hash (or its CRC) from a database that failed.
bool fetch_image(PostgresConnection& connection, const std::string& sha256, FlashImage& image, bool& bad_image,
                 std::string& error);

// Every running job of `host` keeps its lease JOB_LEASE_SECONDS more.
bool renew_leases(PostgresConnection& connection, const std::string& host, std::string& error);

// How a claimed job ended: a state it keeps, or (interrupted) back to
// waiting; the board's row when a board was run.
struct JobEnd {
    long long id = 0;
    int claim = 1;  // ClaimedJob::claim
    std::string campaign;
    std::optional<CampaignJobState> state;  // none: the job goes back to waiting
    std::string message;
    std::optional<BoardRow> row;
};

// The jobs' ends, their boards' rows and the verdicts on their waves, in
// one transaction. A job ended by this claim before (its answer lost) is
// left as it is; a job that another claim has taken meanwhile (a worker cut
// off past its lease) keeps that claim's end, and this end adds only its
// board's row, which happened all the same.
WriteOutcome finish_jobs(PostgresConnection& connection, const std::string& host, const std::vector<JobEnd>& ends,
                         std::string& error);

// A campaign as --campaigns shows it.
struct CampaignReport {
    std::string name;
    std::string state;  // running, halted, done
    std::string halted_because;
    int wave = 1;
    int waves = 1;
    double halt_above = 0;
    std::string image_name;
    std::string image_sha256;
    uint16_t image_crc = 0;
    std::string planned_at;  // as the server writes a time
    std::vector<WaveCounts> wave_counts;  // wave 1 first
};

// Every campaign, or the one named, oldest first.
bool read_campaigns(PostgresConnection& connection, const std::string& name, std::vector<CampaignReport>& reports,
                    std::string& error);

// --halt and --resume: what became of the campaign.
enum class OperatorChange { DONE, NO_SUCH_CAMPAIGN, ALREADY, FINISHED };

// Halts a running campaign: no further job starts (those under way end).
bool halt_campaign(PostgresConnection& connection, const std::string& name, OperatorChange& change,
                   std::string& error);

// Runs a halted campaign again, past the failures its wave has so far; the
// wave is judged again at once (it may have ended meanwhile).
bool resume_campaign(PostgresConnection& connection, const std::string& name, OperatorChange& change,
                     std::string& error);
