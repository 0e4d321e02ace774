# The DLLs the Windows library may import, sourced by the checks of its
# tables (cmake/windows/check-hardening.sh, tests/windows/check_dll_tables.sh):
#   velmar_dll_kind NAME   prints what NAME is: the C runtime it belongs to
#                          (ucrt for ucrtbase.dll and the api-ms-win-crt-*
#                          sets, msvcrt, msvcr80 ... msvcr120), "system" for
#                          a DLL of the system's own, nothing for any other
#                          (libgcc, libstdc++, winpthread, libssp ...).
# shellcheck shell=sh
velmar_dll_kind() {
  velmar_dll=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  case $velmar_dll in
  api-ms-win-crt-*.dll | ucrtbase.dll) echo ucrt ;;
  msvcrt.dll | msvcr[0-9]*.dll) echo "${velmar_dll%.dll}" ;;
  kernel32.dll | advapi32.dll | ws2_32.dll | ntdll.dll | user32.dll | api-ms-win-*.dll) echo system ;;
  esac
}
