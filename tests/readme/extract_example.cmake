# Writes OUT from the first C++ block below "## Using the component from C++"
# in README: its #include lines first, the rest as the body of
# readme::Exemplo(codigo, xmlDaVenda), the names the example leaves to the
# reader; the maker's driver path becomes DRIVER.
file(STRINGS ${README} lines)
set(state before)
set(includes "")
set(body "")
foreach(line IN LISTS lines)
  if(state STREQUAL "before" AND line STREQUAL "## Using the component from C++")
    set(state section)
  elseif(state STREQUAL "section" AND line STREQUAL "```cpp")
    set(state code)
  elseif(state STREQUAL "code")
    if(line STREQUAL "```")
      set(state done)
      break()
    elseif(line MATCHES "^#include")
      string(APPEND includes "${line}\n")
    else()
      string(APPEND body "  ${line}\n")
    endif()
  endif()
endforeach()
if(NOT state STREQUAL "done")
  message(FATAL_ERROR "${README}: no C++ block under \"## Using the component from C++\"")
endif()
string(REPLACE "\"/opt/sat/libsat.so\"" "\"${DRIVER}\"" body "${body}")
file(WRITE ${OUT}.new "// Written by the build from README.md: edit the README.\n${includes}
namespace readme {
void Exemplo(const std::string& codigo, const std::string& xmlDaVenda) {
${body}}
}  // namespace readme
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
