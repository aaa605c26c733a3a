#include "records/libpq_library.h"

// The Windows build links libpq statically (built from Debian's source by
// scripts/windows-libraries): dfut-cli.exe needs no DLL of its own, and its
// functions are at hand. In the table's order: a function left out or out of
// place fails the build.
const LibPq* load_libpq(std::string&) {
    static const LibPq functions{PQconnectStartParams,
                                 PQconnectPoll,
                                 PQsocket,
                                 PQstatus,
                                 PQerrorMessage,
                                 PQsetNoticeProcessor,
                                 PQsendQueryParams,
                                 PQflush,
                                 PQconsumeInput,
                                 PQisBusy,
                                 PQgetResult,
                                 PQresultStatus,
                                 PQresultErrorMessage,
                                 PQntuples,
                                 PQnfields,
                                 PQgetvalue,
                                 PQclear,
                                 PQgetCancel,
                                 PQcancel,
                                 PQfreeCancel,
                                 PQfinish,
                                 PQnotifies,
                                 PQfreemem};
    return &functions;
}
