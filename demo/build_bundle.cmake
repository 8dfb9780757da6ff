# Builds the Next.js app in WORK_DIR (its packages installed by `npm ci`) from
# the sources in SOURCE_DIR and packs the standalone output into ARCHIVE.
# Run with cmake -P; every failing step stops the build.
foreach(var SOURCE_DIR WORK_DIR NODE ARCHIVE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_bundle.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGV} failed: ${code}")
  endif()
endfunction()

# Fresh copies of the sources, so a removed page does not linger.
foreach(dir pages components lib styles public .next)
  file(REMOVE_RECURSE ${WORK_DIR}/${dir})
endforeach()
foreach(dir pages components lib styles public)
  if(EXISTS ${SOURCE_DIR}/${dir})
    file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${WORK_DIR})
  endif()
endforeach()
file(COPY ${SOURCE_DIR}/next.config.js DESTINATION ${WORK_DIR})

# No usage reports, no prompts.
set(ENV{NEXT_TELEMETRY_DISABLED} 1)
set(ENV{CI} 1)
run(${NODE} ${WORK_DIR}/node_modules/next/dist/bin/next build)

# The standalone server serves .next/static and public/ only when they lie
# beside it. The program checks for .next/static/media, which Next.js makes
# only when the app imports fonts or images; an empty one serves nothing.
set(standalone ${WORK_DIR}/.next/standalone)
file(COPY ${WORK_DIR}/.next/static DESTINATION ${standalone}/.next)
file(MAKE_DIRECTORY ${standalone}/.next/static/media)
file(COPY ${WORK_DIR}/public DESTINATION ${standalone})

get_filename_component(archive_dir ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${archive_dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${ARCHIVE}.part "--mtime=2024-01-01 00:00:00 UTC" --
          server.js package.json .next public node_modules
  WORKING_DIRECTORY ${standalone} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  file(REMOVE ${ARCHIVE}.part)
  message(FATAL_ERROR "packing ${ARCHIVE} failed: ${code}")
endif()
file(RENAME ${ARCHIVE}.part ${ARCHIVE})
