# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all)
# for every optimised build but the sanitizer and fuzzing ones, whose
# run-time checks do not mix with fortified functions: fortified libc
# calls, a strong stack protector, stack clash and control-flow protection,
# a position-independent executable and full RELRO with immediate binding.
# None changes an instruction of the arithmetic, so the output bytes stay.
option(ZELVAN_HARDEN "Build with Debian's hardening flags (optimised builds)" ON)
if(ZELVAN_HARDEN AND NOT ZELVAN_SANITIZE AND NOT ZELVAN_BUILD_FUZZ)
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  foreach(flag -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
               -fstack-clash-protection -fcf-protection -Wformat
               -Werror=format-security)
    add_compile_options("$<${optimised}:${flag}>")
  endforeach()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options("$<${optimised}:-Wl,-z,relro,-z,now>")
endif()
