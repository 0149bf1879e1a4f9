# Disassembles LIBRARY with OBJDUMP and fails if any fused multiply-add
# instruction appears (x86: vfmadd, vfmsub, vfnmadd, vfnmsub and their
# variants; AArch64: fmadd, fmsub, fnmadd, fnmsub, fmla, fmls). Also fails if
# the disassembly shows no double-precision multiply at all, so that an empty
# or failed disassembly cannot pass.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
if(NOT listing MATCHES "mulsd|mulpd|fmul")
  message(FATAL_ERROR "no double multiply found in ${LIBRARY}: wrong file?")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]v?(fn?madd|fn?msub|fml[as])[^\n]*" fused
       "${listing}")
list(LENGTH fused count)
if(count GREATER 0)
  list(GET fused 0 first)
  message(FATAL_ERROR "${count} fused multiply-add instruction(s) in ${LIBRARY}, first: ${first}")
endif()
message(STATUS "no fused multiply-add in ${LIBRARY}")
