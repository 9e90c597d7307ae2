# cmake -DSOURCE=dir -DOUTPUT=file -P BuildInfo.cmake: writes the commit the sources are at into
# OUTPUT as ZELK_COMMIT. Run on every build; OUTPUT changes, and what includes it is compiled
# again, only when the commit does.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
  OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(status EQUAL 0 AND commit)
  execute_process(COMMAND git -C "${SOURCE}" diff --quiet HEAD RESULT_VARIABLE changed ERROR_QUIET)
  if(NOT changed EQUAL 0)
    string(APPEND commit " with local changes")
  endif()
else()
  # A source tarball, or git missing: say so rather than name a commit.
  set(commit "unknown (not built from a git checkout)")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#define ZELK_COMMIT \"@commit@\"\n" @ONLY)
