// The picture reader's program (see picture_decode.h): started by the program, with its
// control socket as descriptor 3.
#include "scanning/reader/picture_decode.h"

int main() { return picturereader::runPictureReader(nullptr); }
