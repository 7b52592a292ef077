# Writes OUTPUT, a C++ source that defines one function per text file, answering the file's
# bytes: cmake -DOUTPUT=<file.cc> -DHEADER=<include> -DNAMESPACE=<ns>
#   -DNAMES=<f1;f2> -DFILES=<path1;path2> -P embed_texts.cmake
# Bytes, not a string literal: any content is safe and the size is exact.
set(body "// Generated at build time by cmake/embed_texts.cmake; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(functions "")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # A trailing NUL keeps the array from being empty; the function leaves it out.
  string(APPEND body "const char k${name}[] = {${bytes}'\\0'};\n")
  string(APPEND functions
         "std::string_view ${name}() { return {k${name}, sizeof(k${name}) - 1}; }\n")
endforeach()
string(APPEND body "}  // namespace\n\n${functions}\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
