#pragma once

#include <string>
#include <vector>

// The photos given directly on the command line, as a file manager's "Open with" gives them:
// when the first argument (after the program name) is an image file, judged by its first bytes,
// or a missing file named like one (.jpg, .jpeg, .png, .tif, .tiff, in any case), every argument is taken as
// a photo, in the order given. Empty when the first argument is something else (it is then the photo list
// file, as before) or there is none. The first photo that cannot be taken (missing, unreadable,
// not an image) is named in refusal, a sentence for the user; empty when all can be.
std::vector<std::string> fnDirectPhotos(int argc, char** argv, std::string& refusal);
