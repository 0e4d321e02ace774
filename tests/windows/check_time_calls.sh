#!/bin/sh
# The library's own sources are compiled on the headers of the build's C
# runtime, where time_t has 64 bits on the Universal CRT, while the threads
# library and libstdc++ linked into the DLL were built on msvcrt's, with a
# 32-bit time_t (mingw-w64's default for 32-bit code on the others).  A
# struct timespec made by the library's code and handed to the threads
# library is then read wrongly: nanosleep took every pause below a second
# as none at all.  So no object of the library may call a function of the
# threads library that takes or fills a struct timespec (an inline
# function of libstdc++ such as std::this_thread::sleep_for or a timed wait
# of std::condition_variable brings such a call into the object).
#   check_time_calls.sh NM OBJECT...   (files other than .obj and .o, such
#                                       as the compiled version resource,
#                                       are passed over)
set -u
nm=$1
shift
status=0
checked=0
for object in "$@"; do
    case $object in *.obj | *.o) ;; *) continue ;; esac
    checked=$((checked + 1))
    undefined=$("$nm" -u "$object") || { echo "time call check: $nm cannot read $object" >&2; exit 1; }
    calls=$(printf '%s\n' "$undefined" | awk '{print $NF}' | sed 's/^_//; s/@.*//' |
        grep -E '^(nanosleep|clock_nanosleep|clock_gettime|clock_settime|clock_getres|pthread_delay_np|pthread_cond_timedwait|pthread_cond_timedwait_relative_np|pthread_mutex_timedlock|pthread_rwlock_timedrdlock|pthread_rwlock_timedwrlock|pthread_timedjoin_np|sem_timedwait|__gthr_win32_.*timed.*)(32|64)?$') || true
    if [ -n "$calls" ]; then
        echo "time call check: $(basename "$object") calls $(printf '%s' "$calls" | tr '\n' ' '): a struct timespec of its headers, not the threads library's" >&2
        status=1
    fi
done
[ $checked -gt 0 ] || { echo "time call check: no object files" >&2; exit 1; }
[ $status -eq 0 ] && echo "time call check: $checked objects call no function that takes a struct timespec"
exit $status
