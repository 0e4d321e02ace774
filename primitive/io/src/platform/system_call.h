// The one way the platform layer makes a system call.  Each platform's
// system_call.h (platform/<os>/system_call.h) holds the table of its calls:
// one row each, the call and the id of platform/calls.h it is counted and
// failed under.  Every row goes through system_call(), which
//   - asks the fault injector first (a constant "no" in the shipped build);
//     an injected failure is told the way the call tells its own (how's
//     fail: errno, or the socket layer's last error);
//   - makes the call inside how's guard (the Universal CRT's quiet handler
//     of invalid parameters, for the runtime's calls on descriptors);
//   - makes the call again when a signal interrupted it and How::made_again
//     (how.interrupted() tells); an injected EINTR is such an interruption,
//     and where the call is not made again, it is the failure the caller
//     sees, as the system's own EINTR would be.
// A failed call answers -1 (SOCKET_ERROR, INVALID_SOCKET), as every call in
// the tables does; getaddrinfo answers a failure code, which -1 also is.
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

// The row for function in a platform's table (namespace os).
#define PRM_SYSTEM_CALL(function, id, how) \
    inline constexpr auto function = &::prm::sys::row<&::function, ::prm::sys::call::id, how>::make;

}  // namespace prm::sys

#endif
