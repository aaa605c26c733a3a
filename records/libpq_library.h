#pragma once

#include <libpq-fe.h>

#include <string>

// libpq, loaded when a PostgreSQL URL is first used rather than linked: it
// brings some twenty libraries (TLS, Kerberos, LDAP) and about 6 MB that every
// run of dfut-cli would otherwise map, with or without --record.
struct LibPq {
    decltype(&PQconnectdbParams) connectdb_params;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) error_message;
    decltype(&PQsetNoticeProcessor) set_notice_processor;
    decltype(&PQexecParams) exec_params;
    decltype(&PQresultStatus) result_status;
    decltype(&PQntuples) ntuples;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQclear) clear;
    decltype(&PQfinish) finish;
};

// The library's functions, loaded once; null, with the reason, when the
// library or one of them is missing.
const LibPq* load_libpq(std::string& error);
