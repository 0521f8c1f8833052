# Writes the bytes of IN as a C++ array initialiser into OUT.
file(READ "${IN}" HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BODY "${HEX}")
file(WRITE "${OUT}" "${BODY}")
