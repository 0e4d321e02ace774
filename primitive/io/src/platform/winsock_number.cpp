#include "platform/winsock_number.h"

#include <cerrno>

namespace prm::sys {

namespace {

struct errno_winsock {
    int err;
    int number;
};

// Where two names are one value (EAGAIN and EWOULDBLOCK on Linux), the
// first row wins.  Some runtimes lack the names of the last rows.
constexpr errno_winsock errno_winsock_table[] = {
    {EINTR, 10004},           {EBADF, 10009},       {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},      {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},          {EINPROGRESS, 10036}, {EALREADY, 10037},     {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},  {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},    {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {EPIPE, 10053},       {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},     {ENOTCONN, 10057},     {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},       {ENAMETOOLONG, 10063}, {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, 10044},
#endif
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, 10046},
#endif
#ifdef ESHUTDOWN
    {ESHUTDOWN, 10058},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, 10059},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, 10064},
#endif
#ifdef EUSERS
    {EUSERS, 10068},
#endif
#ifdef EDQUOT
    {EDQUOT, 10069},
#endif
#ifdef ESTALE
    {ESTALE, 10070},
#endif
#ifdef EREMOTE
    {EREMOTE, 10071},
#endif
};

}  // namespace

int winsock_number(int err) {
    for (const errno_winsock &entry : errno_winsock_table)
        if (entry.err == err) return entry.number;
    return err;
}

}  // namespace prm::sys
