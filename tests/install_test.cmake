# Installs the build into a scratch prefix: the driver as a versioned
# shared library (libZKDRV100.so.<version>, SONAME libZKDRV100.so.<major>,
# development link libZKDRV100.so), the calculator plugins in its private
# directory, the programs and their man pages. Then builds a caller's C program against the
# installed copy twice, with pkg-config and with find_package; each must
# need the versioned SONAME and price a claim with the driver from the
# installed library directory and the calculators from its private
# directory. Then one calculator is removed from the installed copy and a
# claim of its year must come back "97", not paid, with the reason.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DC_COMPILER=...
#       -DREADELF=... -DVERSION=<major.minor> [-DC_FLAGS=...] [-DMAN_PAGES=<programs>]
#       -P install_test.cmake
foreach(var BUILD_DIR SOURCE_DIR SCRATCH C_COMPILER READELF VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The output of price_claim must show the expected outcome; the driver it
# loaded must come from the installed library directory, every calculator
# from the driver's private directory.
function(check_priced label output want_line)
  if(NOT output MATCHES "${want_line}")
    message(FATAL_ERROR "${label}: expected '${want_line}', got:\n${output}")
  endif()
  string(REGEX MATCHALL "loaded=[^\n]*" loaded "${output}")
  if(NOT loaded MATCHES "/libZKDRV100\\.so\\.${VERSION}")
    message(FATAL_ERROR "${label}: the driver libZKDRV100.so.${VERSION} was not loaded:\n${output}")
  endif()
  foreach(entry IN LISTS loaded)
    string(REPLACE "loaded=" "" path "${entry}")
    get_filename_component(dir "${path}" DIRECTORY)
    set(want_dir "${calcdir}")
    if(path MATCHES "/libZKDRV100")
      set(want_dir "${libdir}")
    endif()
    if(NOT dir STREQUAL "${want_dir}")
      message(FATAL_ERROR "${label}: ${path} is not from the installed ${want_dir}:\n${output}")
    endif()
  endforeach()
endfunction()

# The dynamic section of an ELF file, as readelf -d shows it.
function(read_dynamic file)
  run("${READELF}" -d "${file}")
  set(dynamic "${run_output}" PARENT_SCOPE)
endfunction()

set(prefix "${SCRATCH}/prefix")
file(REMOVE_RECURSE "${SCRATCH}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE pc_files "${prefix}/*/zkpps.pc")
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one installed zkpps.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(libdir "${pc_dir}" DIRECTORY)
set(calcdir "${libdir}/zkpps")

# The header stands alone: it includes only the C library's headers.
file(STRINGS "${prefix}/include/zkpps.h" header_includes REGEX "^#[ \t]*include")
if(NOT header_includes STREQUAL "#include <stddef.h>")
  message(FATAL_ERROR "the installed zkpps.h includes more than <stddef.h>: ${header_includes}")
endif()

# The driver: the real file, the SONAME link and the development link.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(soname "libZKDRV100.so.${major}")
if(NOT EXISTS "${libdir}/libZKDRV100.so.${VERSION}" OR IS_SYMLINK "${libdir}/libZKDRV100.so.${VERSION}")
  message(FATAL_ERROR "no library file ${libdir}/libZKDRV100.so.${VERSION}")
endif()
foreach(link "${soname}" "libZKDRV100.so")
  file(READ_SYMLINK "${libdir}/${link}" target)
  if(NOT IS_SYMLINK "${libdir}/${link}" OR NOT target MATCHES "^libZKDRV100\\.so\\.")
    message(FATAL_ERROR "${libdir}/${link} is not a link to the versioned library")
  endif()
endforeach()
read_dynamic("${libdir}/libZKDRV100.so.${VERSION}")
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${soname}\\]")
  message(FATAL_ERROR "libZKDRV100.so.${VERSION} has not the SONAME ${soname}:\n${dynamic}")
endif()
# The calculators are plugins in the private directory only, without
# SONAME, each declared in the header.
include("${SOURCE_DIR}/cmake/RateYearEntries.cmake")
zk_rate_year_entries(calculators "${SOURCE_DIR}/pricing/rate_years.def")
file(READ "${prefix}/include/zkpps.h" header)
foreach(calc IN LISTS calculators)
  if(NOT EXISTS "${calcdir}/lib${calc}.so" OR EXISTS "${libdir}/lib${calc}.so")
    message(FATAL_ERROR "lib${calc}.so is not in ${calcdir} alone")
  endif()
  string(FIND "${header}" "\nZK_EXPORT int ${calc}(char *bill_record, " declared)
  if(declared EQUAL -1)
    message(FATAL_ERROR "the installed zkpps.h does not declare ${calc}")
  endif()
  # Each needs the one core library beside it, wherever the tree lies.
  read_dynamic("${calcdir}/lib${calc}.so")
  if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libzkpps_core\\.so\\]"
     OR NOT dynamic MATCHES "\\(RPATH\\)[^\n]*\\[\\$ORIGIN\\]" OR dynamic MATCHES "\\(RUNPATH\\)")
    message(FATAL_ERROR "lib${calc}.so does not need libzkpps_core.so from its own directory:\n${dynamic}")
  endif()
endforeach()
if(NOT EXISTS "${calcdir}/libzkpps_core.so" OR EXISTS "${libdir}/libzkpps_core.so")
  message(FATAL_ERROR "libzkpps_core.so is not in ${calcdir} alone")
endif()

# The man pages of the programs built with one, and the programs.
foreach(page IN LISTS MAN_PAGES)
  if(NOT EXISTS "${prefix}/bin/${page}")
    message(FATAL_ERROR "the program ${page} is not installed in ${prefix}/bin")
  endif()
  if(NOT EXISTS "${prefix}/share/man/man1/${page}.1")
    message(FATAL_ERROR "the man page ${page}.1 is not installed in ${prefix}/share/man/man1")
  endif()
  file(READ "${prefix}/share/man/man1/${page}.1" man)
  string(TOUPPER "${page}" title)
  if(NOT man MATCHES "\\.TH \"?${title}\"? \"?1" OR NOT man MATCHES "${VERSION}" OR NOT man MATCHES "EXIT STATUS")
    message(FATAL_ERROR "${page}.1 is not a man page of ${page} ${VERSION} with its exit statuses:\n${man}")
  endif()
endforeach()
# The batch program runs from the installed tree, without the build's libraries.
if(EXISTS "${BUILD_DIR}/batch/zkpps-batch")
  if(NOT EXISTS "${prefix}/bin/zkpps-batch")
    message(FATAL_ERROR "zkpps-batch is not installed in ${prefix}/bin")
  endif()
  run("${prefix}/bin/zkpps-batch" --version)
  if(NOT run_output MATCHES "^zkpps-batch ${VERSION} ")
    message(FATAL_ERROR "the installed zkpps-batch --version says: ${run_output}")
  endif()
endif()
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
set(ENV{LD_LIBRARY_PATH} "")
set(program_source "${SOURCE_DIR}/tests/install_consumer/price_claim.c")
set(priced_2010 "status=0 rtc=00 version=C10.0 rate=000014014\nerror=\nhandle status=0 rtc=00 version=C10.0 rate=000014014\nhandle error=\n")

# 1. pkg-config.
run(pkg-config --cflags --libs zkpps)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(pkg-config --variable=libdir zkpps)
string(STRIP "${run_output}" pc_libdir)
file(REAL_PATH "${pc_libdir}" pc_libdir)
if(NOT pc_libdir STREQUAL libdir)
  message(FATAL_ERROR "pkg-config libdir ${pc_libdir} is not ${libdir}")
endif()
file(MAKE_DIRECTORY "${SCRATCH}/pkg-config")
run("${C_COMPILER}" ${c_flags} "${program_source}" ${pc_flags} "-Wl,-rpath,${libdir}"
    -o "${SCRATCH}/pkg-config/price_claim")
read_dynamic("${SCRATCH}/pkg-config/price_claim")
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${soname}\\]")
  message(FATAL_ERROR "the caller does not need ${soname}:\n${dynamic}")
endif()
run(pkg-config --variable=calculatordir zkpps)
string(STRIP "${run_output}" pc_calcdir)
file(REAL_PATH "${pc_calcdir}" pc_calcdir)
if(NOT pc_calcdir STREQUAL calcdir)
  message(FATAL_ERROR "pkg-config calculatordir ${pc_calcdir} is not ${calcdir}")
endif()
run("${SCRATCH}/pkg-config/price_claim" 20100615)
check_priced("pkg-config" "${run_output}" "${priced_2010}")
run("${SCRATCH}/pkg-config/price_claim" 20060615)
check_priced("pkg-config" "${run_output}" "status=0 rtc=00 version=C06.2 ")

# 2. find_package.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/install_consumer" -B "${SCRATCH}/find_package"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}")
run("${CMAKE_COMMAND}" --build "${SCRATCH}/find_package")
run("${SCRATCH}/find_package/price_claim" 20100615)
check_priced("find_package" "${run_output}" "${priced_2010}")

# 2b. The Python package, imported from the installed copy with no
# LD_LIBRARY_PATH: it must load the installed driver, and the driver the
# installed calculators.
set(python_check [=[
import os, sys, zkpps
print("package=" + os.path.dirname(os.path.abspath(zkpps.__file__)))
print("library=" + os.path.realpath(zkpps.library_path))
fields = dict(thru_date=sys.argv[1], birth_date="19450101", height="170", weight="70", provider_type="41",
              cbsa="01", special_index="1.0000", rev_code="0821")
try:
    r = zkpps.Pricer().price_fields(**fields)
    print(f"python rtc={r.rtc} version={r.fields['pps_calc_version']} rate={r.composite_rate}")
except zkpps.CalculatorUnavailable as e:
    print(f"python unavailable rtc={e.results[0].rtc} reason={e.reason}")
for line in open("/proc/self/maps"):
    if "/libZK" in line:
        print("loaded=" + line[line.index("/"):].rstrip())
]=])
function(check_python label thru_date want_line)
  if(NOT PYTHON)
    return()
  endif()
  set(python_dir "${prefix}/lib/python3/dist-packages")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${python_dir}" ${PYTHON_ENV}
                          "${PYTHON}" -c "${python_check}" "${thru_date}"
                  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${label}: the installed Python package failed (${rc}):\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "package=${python_dir}/zkpps\n" OR NOT out MATCHES "library=${libdir}/libZKDRV100\\.so\\.${VERSION}\n")
    message(FATAL_ERROR "${label}: the package or its library is not the installed one:\n${out}")
  endif()
  check_priced("${label}" "${out}" "${want_line}")
endfunction()
check_python("python" 20100615 "python rtc=00 version=C10.0 rate=140.14")

# 3. A calculator missing from the installed copy: not paid, and why.
file(REMOVE "${calcdir}/libZKCAL091.so")
run("${SCRATCH}/find_package/price_claim" 20090615)
check_priced("missing calculator" "${run_output}"
             "status=1 rtc=97 version=D10.0 rate=000000000\nerror=cannot load calculator ZKCAL091: [^\n]*libZKCAL091.so[^\n]*\nhandle status=1 rtc=97 version=D10.0 rate=000000000\nhandle error=cannot load calculator ZKCAL091: [^\n]*libZKCAL091.so")
run("${SCRATCH}/find_package/price_claim" 20100615)
check_priced("other calculators still load" "${run_output}" "${priced_2010}")
check_python("python, missing calculator" 20090615
             "python unavailable rtc=97 reason=cannot load calculator ZKCAL091: [^\n]*libZKCAL091.so")

file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "installed copy prices claims through pkg-config and find_package")
