#pragma once

#include <libpq-fe.h>

#include <string>

// libpq, loaded when a PostgreSQL URL is first used rather than linked: it
// brings some twenty libraries (TLS, Kerberos, LDAP) and about 6 MB that every
// run of dfut-cli would otherwise map, with or without --record.
struct LibPq {
    decltype(&PQconnectStartParams) connect_start_params;
    decltype(&PQconnectPoll) connect_poll;
    decltype(&PQsocket) socket;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) error_message;
    decltype(&PQsetNoticeProcessor) set_notice_processor;
    decltype(&PQsendQueryParams) send_query_params;
    decltype(&PQflush) flush;
    decltype(&PQconsumeInput) consume_input;
    decltype(&PQisBusy) is_busy;
    decltype(&PQgetResult) get_result;
    decltype(&PQresultStatus) result_status;
    decltype(&PQresultErrorMessage) result_error_message;
    decltype(&PQntuples) ntuples;
    decltype(&PQnfields) nfields;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQclear) clear;
    decltype(&PQgetCancel) get_cancel;
    decltype(&PQcancel) cancel;
    decltype(&PQfreeCancel) free_cancel;
    decltype(&PQfinish) finish;
    decltype(&PQnotifies) notifies;
    decltype(&PQfreemem) freemem;
};

// The library's functions, loaded once; null, with the reason, when the
// library or one of them is missing.
const LibPq* load_libpq(std::string& error);
