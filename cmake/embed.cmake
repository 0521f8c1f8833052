# Writes the bytes of IN as a C++ array initialiser into OUT. Run as a script
# at build time, e.g. for a file to build in (such as the CA bundle):
#   add_custom_command(OUTPUT ${OUT}
#     COMMAND ${CMAKE_COMMAND} -DIN=${IN} -DOUT=${OUT} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
#     DEPENDS ${IN} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake VERBATIM)
# and ${OUT} listed among the sources of the component that includes it.
file(READ "${IN}" HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BODY "${HEX}")
file(WRITE "${OUT}" "${BODY}")
