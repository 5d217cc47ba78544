# Turns a binary file into a C++ source that returns its bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUT} "// Generated from the compressed splash picture.\n#include <string_view>\nnamespace korvan::resources {\nstatic const unsigned char kSplash[${size}] = {\n${body}};\nstd::string_view SplashPictureCompressed() {\n  return {reinterpret_cast<const char*>(kSplash), sizeof kSplash};\n}\n}  // namespace korvan::resources\n")
