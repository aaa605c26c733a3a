#include "records/libpq_library.h"

// The Windows build links libpq statically (built from Debian's source by
// scripts/windows-libraries): dfut-cli.exe needs no DLL of its own, and its
// functions are at hand.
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
                                 PQgetvalue,
                                 PQclear,
                                 PQgetCancel,
                                 PQcancel,
                                 PQfreeCancel,
                                 PQfinish};
    return &functions;
}
