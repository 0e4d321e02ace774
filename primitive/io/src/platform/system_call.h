// The one way the platform layer makes a system call.  Each platform's
// system_call.h (platform/<os>/system_call.h) holds the table of its calls:
// one row each, the call and the id of platform/calls.h it is counted and
// failed under.  Every row goes through system_call() (or, for a call that
// answers its failure's number, numbered_call() below), which
//   - asks the fault injector first (a constant "no" in the shipped build);
//     an injected failure is told the way the call tells its own (how's
//     fail: errno, the socket layer's last error, or the kernel's);
//   - makes the call inside how's guard (the Universal CRT's quiet handler
//     of invalid parameters, for the runtime's calls on descriptors);
//   - makes the call again when a signal interrupted it and How::made_again
//     (how.interrupted() tells); an injected EINTR is such an interruption,
//     and where the call is not made again, it is the failure the caller
//     sees, as the system's own EINTR would be.
// A failed call answers -1 (SOCKET_ERROR, INVALID_SOCKET, WAIT_FAILED), as
// every call in the tables does or is made to (a row of a call that answers
// FALSE or a null handle maps it); getaddrinfo answers a failure code, which
// -1 also is.  Calls that answer their failure's number go through
// numbered_call() instead.
#ifndef PRM_SYS_SYSTEM_CALL_H
#define PRM_SYS_SYSTEM_CALL_H

#include <cerrno>

#include "platform/fault.h"

namespace prm::sys {

template <typename How, typename Make>
auto system_call(call which, How how, Make &&make) -> decltype(make()) {
    using result = decltype(make());
    for (;;) {
        int err = 0;
        if (call_fails(which, err)) {
            if (err == EINTR && How::made_again) continue;
            how.fail(err);
            return static_cast<result>(-1);
        }
        result got;
        {
            [[maybe_unused]] typename How::guard guard;
            got = make();
        }
        if (got != static_cast<result>(-1) || !How::made_again || !how.interrupted()) return got;
    }
}

// A call that answers its failure's number itself and 0 when it is done (the
// threads library's calls, WSAStartup) goes through numbered_call(): an
// injected failure answers number(err), the injector's errno in the call's
// own numbers.  No such call is interrupted by a signal: an injected EINTR
// is passed over, as the call made again.
template <typename Make>
int numbered_call(call which, int (*number)(int), Make &&make) {
    for (;;) {
        int err = 0;
        if (!call_fails(which, err)) return make();
        if (err != EINTR) return number(err);
    }
}

// The injector's errno as it is, for calls whose numbers are errno values.
inline int same_number(int err) { return err; }

// A guard that guards nothing.
struct no_guard {};

// A row of a platform's table: the system's Function, made through
// system_call() as call Id, told and made again as How says.  make() has
// the function's own parameters, so arguments convert as in a direct call.
template <auto Function, call Id, typename How>
struct row;

template <typename Result, typename... Params, bool Nothrow, Result (*Function)(Params...) noexcept(Nothrow),
          call Id, typename How>
struct row<Function, Id, How> {
    static Result make(Params... args) {
        return system_call(Id, How{}, [&] { return Function(args...); });
    }
};

// A row of a call that answers its failure's number, made through
// numbered_call() as call Id with errno values for numbers.
template <auto Function, call Id>
struct numbered_row;

template <typename... Params, bool Nothrow, int (*Function)(Params...) noexcept(Nothrow), call Id>
struct numbered_row<Function, Id> {
    static int make(Params... args) {
        return numbered_call(Id, same_number, [&] { return Function(args...); });
    }
};

// The row for function in a platform's table (namespace os).
#define PRM_SYSTEM_CALL(function, id, how) \
    inline constexpr auto function = &::prm::sys::row<&::function, ::prm::sys::call::id, how>::make;
// The row for a function that answers its failure's number.
#define PRM_NUMBERED_CALL(function, id) \
    inline constexpr auto function = &::prm::sys::numbered_row<&::function, ::prm::sys::call::id>::make;

}  // namespace prm::sys

#endif
